/*
 * Records nonces per payload key in two database tables, one row per key digest with a running
 * count and one row per nonce, and makes and recognises heartbeat nonces, which never touch those
 * tables. Incoming and outgoing nonces go through the same steps in `record`, differing only in
 * the `sent` flag stored with them; `take` and `sealed` turn its result into what their callers
 * need. The heartbeat functions need nothing but the key, since the mark can be computed again
 * from the nonce itself. Key row ids are cached in memory, so the digest is looked up in the
 * database only until its id is known.
 */
#include "relay/nonces.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <optional>
#include <span>

#include "db/db_state.hpp"
#include "relay/envelope.hpp"
#include "shell/app.hpp"
#include "util/sha256.hpp"

namespace orlo::relay {

namespace {

constexpr std::size_t kMarkBytes = 4;
constexpr std::string_view kMarkLabel = "orlo relay heartbeat";

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The heartbeat mark of a nonce's random part under `key`.
std::string heartbeat_mark(const PayloadKey& key, std::string_view random_part) {
  // The fixed label keeps this use of the key apart from an HMAC over the bare random bytes. The
  // random part is copied by length, so zero bytes in it survive.
  const std::string data = std::string(kMarkLabel) + std::string(random_part);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty result means the HMAC failed; both callers test for it, so a failure neither makes a
  // nonce nor matches one.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len) ||
      len < kMarkBytes)
    return {};
  return std::string(reinterpret_cast<const char*>(out), kMarkBytes);
}

Result<std::int64_t> find_or_add_key(db::Connection& conn, const std::string& digest) {
  // A digest already present makes the insert a no-op, and an ignored insert yields no new row id,
  // so the id is read back by digest in either case.
  if (auto s = db::run_with_texts(conn, "INSERT OR IGNORE INTO relay_nonce_keys (digest) VALUES (?1)", {digest}); !s)
    return std::move(s).take_error();
  ORLO_TRY(db::Statement find, conn.prepare("SELECT id FROM relay_nonce_keys WHERE digest = ?1"));
  if (auto s = find.bind_text(1, digest); !s) return std::move(s).take_error();
  ORLO_TRY(bool row, find.step());
  if (!row) return fail("the key's row is missing");
  return find.column_int64(0);
}

// `sql` with the key's row as ?1 and, when given, the nonce as ?2 and its kind as ?3.
Result<db::Statement> statement(db::Connection& conn, std::string_view sql, std::int64_t key_id,
                                std::optional<std::string_view> nonce = {}, std::optional<bool> sent = {}) {
  ORLO_TRY(db::Statement st, conn.prepare(sql));
  // Each later bind runs only if the one before succeeded, so `bound` ends up holding the first
  // error.
  Status bound = st.bind_int(1, key_id);
  if (bound && nonce) bound = st.bind_blob(2, bytes_of(*nonce));
  if (bound && sent) bound = st.bind_int(3, *sent ? 1 : 0);
  if (!bound) return std::move(bound).take_error();
  return st;
}

// The first column of the first row of `st`, or nothing when there is no row.
Result<std::optional<std::int64_t>> first_int(db::Statement& st) {
  ORLO_TRY(bool row, st.step());
  // No row is kept apart from a stored 0, which is a real value for both `sent` and the count.
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{st.column_int64(0)};
}

}  // namespace

Result<std::string> heartbeat_nonce(const PayloadKey& key) {
  ORLO_TRY(std::string random_part, random_bytes(kNonceBytes - kMarkBytes));
  std::string mark = heartbeat_mark(key, random_part);
  if (mark.empty()) return fail("the heartbeat's nonce could not be marked");
  return random_part + mark;
}

bool is_heartbeat_nonce(const PayloadKey& key, std::string_view nonce) {
  if (nonce.size() != kNonceBytes) return false;
  const std::string mark = heartbeat_mark(key, nonce.substr(0, kNonceBytes - kMarkBytes));
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a guessed mark was right.
  return !mark.empty() && CRYPTO_memcmp(mark.data(), nonce.data() + kNonceBytes - kMarkBytes, kMarkBytes) == 0;
}

Result<NonceLedger::Verdict> NonceLedger::record(shell::App& app, const PayloadKey& key, std::string_view nonce,
                                                 bool sent) {
  auto db = app.try_state<DbState>();
  if (!db) return fail("the cache database is not open");
  const std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // Held until return, so the lookup, the limit check and the insert act as one step: two callers
  // with the same nonce cannot both find it new. `mu_` is taken inside this lock, and only
  // briefly.
  ORLO_TRY(auto guard, db->conn.lock());
  db::Connection& conn = *guard;

  std::int64_t key_id = 0;
  {
    std::lock_guard lk(mu_);
    if (auto it = key_ids_.find(digest); it != key_ids_.end()) key_id = it->second;
  }
  // 0 stands for "not cached".
  if (key_id == 0) {
    ORLO_TRY(key_id, find_or_add_key(conn, digest));
    std::lock_guard lk(mu_);
    key_ids_.emplace(digest, key_id);
  }

  {
    ORLO_TRY(db::Statement seen,
             statement(conn, "SELECT sent FROM relay_nonces WHERE key_id = ?1 AND nonce = ?2", key_id, nonce));
    ORLO_TRY(auto kind, first_int(seen));
    // `kind` tells whether the nonce is known, `*kind` which way it went: 0 was taken from the
    // relay, 1 was sealed here.
    if (kind) return *kind ? Verdict::Reflected : Verdict::Replayed;
  }
  {
    ORLO_TRY(db::Statement count, statement(conn, "SELECT nonces FROM relay_nonce_keys WHERE id = ?1", key_id));
    ORLO_TRY(auto held, first_int(count));
    if (!held) return fail("the key's row is missing");
    // Checked after the lookup, so a known nonce still gets its own verdict when the ledger is
    // full. With a limit of 3, a count of 2 lets one more in and a count of 3 gives Full.
    if (*held >= static_cast<std::int64_t>(max_per_key_)) return Verdict::Full;
  }
  // The nonce and the count change together, so the count is the number of nonces.
  ORLO_TRY(db::Transaction tx, db::Transaction::begin(conn));
  {
    ORLO_TRY(db::Statement add, statement(conn, "INSERT INTO relay_nonces (key_id, nonce, sent) VALUES (?1, ?2, ?3)",
                                          key_id, nonce, sent));
    if (auto s = add.run(); !s) return std::move(s).take_error();
    ORLO_TRY(db::Statement raise,
             statement(conn, "UPDATE relay_nonce_keys SET nonces = nonces + 1 WHERE id = ?1", key_id));
    if (auto s = raise.run(); !s) return std::move(s).take_error();
  }
  if (auto s = tx.commit(); !s) return std::move(s).take_error();
  // Reached only once the commit has succeeded, so a nonce is not called fresh before it is
  // stored.
  return Verdict::Fresh;
}

Result<NonceLedger::Verdict> NonceLedger::take(shell::App& app, const PayloadKey& key, std::string_view nonce) {
  auto verdict = record(app, key, nonce, false);
  // Only a ledger failure becomes an error; Replayed, Reflected and Full come back as values that
  // the caller must check.
  if (!verdict) return fail("the ledger of sealed payloads cannot be used: " + verdict.error());
  return verdict;
}

Status NonceLedger::sealed(shell::App& app, const PayloadKey& key, std::string_view nonce) {
  auto verdict = record(app, key, nonce, true);
  if (!verdict) return fail("The ledger of sealed payloads cannot be used: " + verdict.error());
  // Full wrote nothing down, so it has to be an error here: a payload sent anyway would not be
  // recognised on its return.
  if (*verdict == Verdict::Full)
    return fail("This payload key has sealed as many payloads as its ledger holds (" + std::to_string(max_per_key_) +
                "): set a new key");
  return {};
}

}  // namespace orlo::relay
