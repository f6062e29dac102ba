// What a telemetry entry or a logged page error never carries: credentials and quoted answer bodies.
#include "util/secrets/telemetry_scrub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

#include "account/telemetry.hpp"
#include "core/log_output.hpp"
#include "db/keystore.hpp"
#include "support/fake_secrets.hpp"
#include "support/hostile_texts.hpp"
#include "support/read_back.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"

using namespace std::string_literals;
using orlo::secrets::scrub_telemetry_text;

namespace {

// A credential in one of its usual written forms. `secret` must be gone from every output,
// `kept` (the text around it, with the marker where the secret was) must stay readable.
struct SecretCase {
  std::string text;
  std::string secret;
  std::string kept;
};

// A JSON member holding an array of `count` numbers, each below 256 unless `over` is added to one.
std::string wallet_bytes(int count, int over) {
  std::string out = "{\"secretKey\":[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string((i * 37 + 11) % 256 + (i == 9 ? over : 0));
  return out + "]}";
}

const std::vector<SecretCase>& secret_cases() {
  static const std::vector<SecretCase> cases = {
      // Authorization headers of any scheme, with any blanks between the parts.
      {"Authorization: Bearer  FAKEtwospaces next", "FAKEtwospaces", "Authorization: Bearer  [redacted] next"},
      {"Authorization:\tBearer\tFAKEtabbed next", "FAKEtabbed", "Authorization:\tBearer\t[redacted] next"},
      {"sent bearer FAKElowercase.x/y+z= to", "FAKElowercase", "sent bearer [redacted] to"},
      {"Bearer FAKEbeforecolon1: refused, Authorization: Basic", "FAKEbefore",
       "Bearer [redacted]: refused, Authorization: Basic"},
      {"Authorization: Basic RkFLRTpGQUtFLXB3== then 401", "RkFLRTpGQUtFLXB3",
       "Authorization: Basic [redacted] then 401"},
      {"authorization:Token FAKEdjango0123 (401)", "FAKEdjango", "authorization:Token [redacted] (401)"},
      {R"(Authorization: Digest username="ada", nonce="FAKEnonce", response="FAKEresp" was refused)", "FAKE",
       "Authorization: Digest [redacted] was refused"},
      {"Proxy-Authorization: Negotiate FAKEnegotiate== via proxy", "FAKEnegotiate",
       "Proxy-Authorization: Negotiate [redacted] via proxy"},
      {"Authorization: FAKEraw0key1 failed", "FAKEraw0key1", "Authorization: [redacted] failed"},
      {R"({"headers":{"Authorization":"Basic RkFLRWpzb24=","Accept":"*/*"}})", "RkFLRWpzb24",
       R"("Authorization":"Basic [redacted]","Accept":"*/*")"},
      {"Authorization%3A%20Bearer%20FAKEencoded&next=1", "FAKEencoded",
       "Authorization%3A%20Bearer%20[redacted]&next=1"},
      {"GET /x?authorization=Bearer%20FAKEpct%2Bmore&page=2", "FAKEpct", "?authorization=Bearer%20[redacted]&page=2"},
      // Well-known key formats, wherever they stand.
      {"key sk-ant-api03-FAKEFAKEFAKEFAKE_x-y used", "FAKEFAKE", "key [redacted] used"},
      {"sk-proj-FAKEFAKEFAKEFAKEFAKE rejected", "FAKEFAKE", "[redacted] rejected"},
      {"(sk-FAKEFAKEFAKEFAKEFAKEFAKE)", "FAKEFAKE", "([redacted])"},
      {"push ghp_FAKEFAKEFAKEFAKEFAKE0123456789 denied", "FAKEFAKE", "push [redacted] denied"},
      {"gho_FAKEFAKEFAKEFAKE01, ghs_FAKEFAKEFAKEFAKE02", "FAKEFAKE", "[redacted], [redacted]"},
      {"token github_pat_11FAKEFAKE0_FAKEFAKEFAKEFAKE here", "FAKEFAKE", "token [redacted] here"},
      {"slack xoxb-1234-5678-FAKEFAKEFAKE ok", "FAKEFAKE", "slack [redacted] ok"},
      {"xoxp-99-FAKEFAKEFAKE and xapp-1-A01-FAKEFAKEFAKE", "FAKEFAKE", "[redacted] and [redacted]"},
      {"maps AIzaFAKEFAKEFAKEFAKEFAKEFAKEFAKEFAK1 x", "FAKEFAKE", "maps [redacted] x"},
      {"glpat-FAKEFAKEFAKEFAKE12 expired", "FAKEFAKE", "[redacted] expired"},
      {"https://x.test/?k=sk-ant-api03-FAKEFAKEFAKEFAKE", "FAKEFAKE", "https://x.test/?k=[redacted]"},
      // Query strings, form bodies and headers whose name says secret.
      {"GET /cb?access_token=FAKEacc&client_secret=FAKEcs&page=2", "FAKE",
       "/cb?access_token=[redacted]&client_secret=[redacted]&page=2"},
      {"body grant_type=refresh_token&refresh_token=FAKErt&id_token=FAKEid", "FAKE",
       "grant_type=refresh_token&refresh_token=[redacted]&id_token=[redacted]"},
      {"username=ada&password=FAKEpw&passwd=FAKEpd&remember=1", "FAKE",
       "username=ada&password=[redacted]&passwd=[redacted]&remember=1"},
      {"api_key=FAKEak1 apikey=FAKEak2 api-key=FAKEak3", "FAKE",
       "api_key=[redacted] apikey=[redacted] api-key=[redacted]"},
      {"x-api-key: FAKExak\r\nAccept: */*", "FAKExak", "x-api-key: [redacted]\r\nAccept: */*"},
      {"X-Api-Key:FAKExak2 X-Goog-Api-Key: FAKEgoog", "FAKE", "X-Api-Key:[redacted] X-Goog-Api-Key: [redacted]"},
      {"OPENAI_API_KEY=FAKEenv; secret = FAKEsp", "FAKE", "OPENAI_API_KEY=[redacted]; secret = [redacted]"},
      {"run --password=FAKEflag --user ada", "FAKEflag", "run --password=[redacted] --user ada"},
      {"?key=FAKEgkey&monkey=banana&keyboard=us", "FAKEgkey", "?key=[redacted]&monkey=banana&keyboard=us"},
      {"x-api-key: Bearer FAKEschemed now", "FAKEschemed", "x-api-key: Bearer [redacted] now"},
      {"%3Faccess_token%3DFAKEdouble%26x%3D1", "FAKEdouble", "%3Faccess_token%3D[redacted]%26x%3D1"},
      {"Cookie: sid=FAKEsid; note=\"FAKE q\"; theme=dark sent\nnext line", "FAKE",
       "Cookie: [redacted] sent\nnext line"},
      {"Set-Cookie: session=FAKEset; Path=/; HttpOnly", "FAKEset", "Set-Cookie: [redacted]"},
      // JSON members with such names: blanks, escaped quotes, JSON quoted inside JSON, numbers.
      {R"({"apiKey": "FAKEj1", "api_key":"FAKEj2", "secret" : "FAKEj3", "model":"claude"})", "FAKE",
       R"({"apiKey": "[redacted]", "api_key":"[redacted]", "secret" : "[redacted]", "model":"claude"})"},
      {R"({"password":"FAKE\"quoted\\","user":"ada"})", "FAKE", R"({"password":"[redacted]","user":"ada"})"},
      {R"({"clientSecret":"FAKEcs","accessToken":"FAKEat","maxTokens":1024})", "FAKE",
       R"({"clientSecret":"[redacted]","accessToken":"[redacted]","maxTokens":1024})"},
      {R"(body "{\"client_secret\":\"FAKEesc\\\"more\",\"n\":1}")", "FAKEesc",
       R"(body "{\"client_secret\":\"[redacted]\",\"n\":1}")"},
      {R"({"otp": 123456, "password": null, "remember": true})", "123456",
       R"({"otp": [redacted], "password": null, "remember": true})"},
      {"{'api_key': 'FAKEpy', 'retries': 3}", "FAKEpy", "{'api_key': '[redacted]', 'retries': 3}"},
      {"%7B%22apiKey%22%3A%22FAKEurljson%22%7D", "FAKEurljson", "%7B%22apiKey%22%3A%22[redacted]%22%7D"},
      // A JSON Web Token after a name that says nothing, and the password of a URL.
      {"GET /verify?jwt=eyJhbGciOi.eyJzdWIiOjF9.FAKEsig ok", "FAKEsig", "/verify?jwt=[redacted] ok"},
      {"connect https://ada:FAKEurlpw@proxy.local:8080/x failed", "FAKEurlpw",
       "https://ada:[redacted]@proxy.local:8080/x failed"},
      {"ftp://ada:it's-FAKEquote@files.local/", "FAKEquote", "ftp://ada:[redacted]@files.local/"},
      {"https://ghp_FAKEFAKEFAKEFAKEFAKE:x-oauth-basic@github.com/a.git", "FAKEFAKE",
       "https://[redacted]:[redacted]@github.com/a.git"},
      {"https://it%27s:FAKEencq@h/ and http://u:token://FAKEslashes,x@h", "FAKE",
       "https://[redacted]@h/ and http://u:token:[redacted],x@h"},
      // Private keys in PEM blocks of every kind, with their lines broken by line ends, blanks, or
      // the escapes of a JSON value (also JSON quoted inside JSON); a block without its end.
      {"load -----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAFAKEFAKE\nFAKEFAKE0123+/==\n"
       "-----END RSA PRIVATE KEY----- failed",
       "FAKE", "load -----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY----- failed"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEAFAKEFAKE\r\n-----END OPENSSH PRIVATE KEY-----\r\n",
       "FAKE", "-----BEGIN OPENSSH PRIVATE KEY-----[redacted]-----END OPENSSH PRIVATE KEY-----\r\n"},
      {"key -----BEGIN EC PRIVATE KEY----- MHcCAQEEIFAKEFAKE== -----END EC PRIVATE KEY----- refused", "FAKE",
       "key -----BEGIN EC PRIVATE KEY-----[redacted]-----END EC PRIVATE KEY----- refused"},
      {R"({"pem":"-----BEGIN PRIVATE KEY-----\nMIIEvFAKEFAKE\nFAKE==\n-----END PRIVATE KEY-----\n","n":1})", "FAKE",
       R"({"pem":"-----BEGIN PRIVATE KEY-----[redacted]-----END PRIVATE KEY-----\n","n":1})"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHzBJBgkqFAKEFAKE\n-----END ENCRYPTED PRIVATE KEY-----", "FAKE",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----[redacted]-----END ENCRYPTED PRIVATE KEY-----"},
      {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,FAKE0123456789AB\n\nFAKEbody==\n"
       "-----END RSA PRIVATE KEY-----",
       "FAKE", "-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----"},
      {R"(body "{\"k\":\"-----BEGIN PRIVATE KEY-----\\nMIIFAKEFAKE\\n-----END PRIVATE KEY-----\"}")", "FAKE",
       R"(\"k\":\"-----BEGIN PRIVATE KEY-----[redacted]-----END PRIVATE KEY-----\"}")"},
      {"x\\n-----BEGIN PRIVATE KEY-----\\nMIIEvQIBFAKEFAKE", "FAKE", "x\\n-----BEGIN PRIVATE KEY-----[redacted]"},
      // AWS access key ids, long-term and temporary, alone and in their usual settings.
      {"id AKIAFAKEFAKEFAKE1234 denied", "FAKE", "id [redacted] denied"},
      {"AWS_ACCESS_KEY_ID=AKIAFAKEFAKEFAKE5678\nAWS_SECRET_ACCESS_KEY=FAKEsecret/x+y", "FAKE",
       "AWS_ACCESS_KEY_ID=[redacted]\nAWS_SECRET_ACCESS_KEY=[redacted]"},
      {"aws_access_key_id = AKIAFAKEFAKEFAKE9012\naws_session_token = FAKEsession", "FAKE",
       "aws_access_key_id = [redacted]\naws_session_token = [redacted]"},
      {R"({"AccessKeyId":"ASIAFAKEFAKEFAKE3456","SecretAccessKey":"FAKEsak","Expiration":"soon"})", "FAKE",
       R"({"AccessKeyId":"[redacted]","SecretAccessKey":"[redacted]","Expiration":"soon"})"},
      // pwd in connection strings and forms.
      {"Server=db;Uid=ada;Pwd=FAKEodbc;Database=crm", "FAKEodbc", "Server=db;Uid=ada;Pwd=[redacted];Database=crm"},
      {R"(login?user=ada&pwd=FAKEpwd&next=/ {"db_pwd":"FAKEdbpwd"})", "FAKE",
       R"(login?user=ada&pwd=[redacted]&next=/ {"db_pwd":"[redacted]"})"},
      // The path of a Slack incoming webhook is its secret, also URL-encoded.
      {"post https://hooks.slack.com/services/T0FAKE000/B0FAKE000/FAKEFAKEFAKEFAKEFAKEFAKE failed", "FAKE",
       "post https://hooks.slack.com/services/[redacted] failed"},
      {"url=https%3A%2F%2Fhooks.slack.com%2Fservices%2FT0FAKE%2FB0FAKE%2FFAKEFAKEFAKE&x=1", "FAKE",
       "url=https%3A%2F%2Fhooks.slack.com%2Fservices%2F[redacted]&x=1"},
      // Google OAuth access tokens and SendGrid keys; Discord webhooks and Telegram bot paths.
      {"auth ya29.a0FAKEFAKEFAKEFAKE-x_y.z refused", "FAKEFAKE", "auth [redacted] refused"},
      {"SendGrid SG.FAKEFAKEFAKEFAKEFAKE12.FAKEFAKEFAKEFAKEFAKEFAKE-_x failed", "FAKEFAKE",
       "SendGrid [redacted] failed"},
      {"post https://discord.com/api/webhooks/123456789/FAKEFAKEFAKE-x_y failed", "FAKE",
       "https://discord.com/api/webhooks/[redacted] failed"},
      {"https://discordapp.com/api/v10/webhooks/987/FAKEtok x", "FAKEtok",
       "https://discordapp.com/api/v10/webhooks/[redacted] x"},
      {"GET https://api.telegram.org/bot123456789:AAFAKEFAKEFAKEFAKEFAKEFAKEFAKEFAKE_x/sendMessage failed", "FAKEFAKE",
       "api.telegram.org/bot[redacted]/sendMessage failed"},
      // Azure storage keys and SAS signatures.
      {"DefaultEndpointsProtocol=https;AccountName=ada;AccountKey=FAKEazure+/key==;EndpointSuffix=core.windows.net",
       "FAKEazure", "AccountName=ada;AccountKey=[redacted];EndpointSuffix=core.windows.net"},
      {"GET https://a.blob.core.windows.net/c/f?sv=2022-11-02&sig=FAKEsas%2Bsig%3D&se=2030", "FAKEsas",
       "?sv=2022-11-02&sig=[redacted]&se=2030"},
      // An AWS key id and its secret with no name between them.
      {"creds AKIAFAKEFAKEFAKE1234:FAKEawsSecretFAKEawsSecretFAKEawsSecret1 used", "FAKEaws",
       "creds [redacted]:[redacted] used"},
      {"AKIAFAKEFAKEFAKE1234 FAKEawsSecretFAKEawsSecretFAKEawsSecret1\n", "FAKEaws", "[redacted] [redacted]\n"},
      {"ada,,AKIAFAKEFAKEFAKE1234,FAKEawsSecretFAKEawsSecretFAKEawsSecret1,https://x.signin.aws", "FAKEaws",
       "ada,,[redacted],[redacted],https://x.signin.aws"},
      // A bearer token on the next line; options and YAML values.
      {"Bearer\nFAKEnextline0 sent", "FAKEnextline", "Bearer\n[redacted] sent"},
      {"run tool --password FAKEflagvalue --user ada", "FAKEflagvalue", "--password [redacted] --user ada"},
      {"db:\n  password:\n    FAKEyamlnext\n  user: ada", "FAKEyaml", "  password:\n    [redacted]\n  user: ada"},
      {"- token: |\n    FAKEyamlblock\n", "FAKEyaml", "- token: |\n    [redacted]\n"},
      // PEM and PGP bodies that hold dots or URL-encoded line ends, up to their END line.
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: OpenPGP.js v4.10.10\nComment: https://openpgpjs.org\n\n"
       "xcMGBFAKEFAKE+/=\n=FAKE\n-----END PGP PRIVATE KEY BLOCK-----",
       "FAKE", "-----BEGIN PGP PRIVATE KEY BLOCK-----[redacted]-----END PGP PRIVATE KEY BLOCK-----"},
      // A PGP key cut before its END line, with a comment of any text; the label of PGP 2's armour.
      {"gpg failed: -----BEGIN PGP PRIVATE KEY BLOCK-----\nComment: Ada's key <ada@example.test>\n\n"
       "lQOYBGZFAKEFAKE+/abc\nFAKEFAKE",
       "FAKE", "gpg failed: -----BEGIN PGP PRIVATE KEY BLOCK-----[redacted]"},
      {"-----BEGIN PGP SECRET KEY BLOCK-----\nlQOYBGZFAKEFAKE\n-----END PGP SECRET KEY BLOCK-----", "FAKE",
       "-----BEGIN PGP SECRET KEY BLOCK-----[redacted]-----END PGP SECRET KEY BLOCK-----"},
      {"k=-----BEGIN PRIVATE KEY-----%0AMIIEvFAKEFAKE%0AFAKE%3D%0A-----END PRIVATE KEY-----%0A&x=1", "FAKE",
       "k=-----BEGIN PRIVATE KEY-----[redacted]-----END PRIVATE KEY-----%0A&x=1"},
      {"key -----BEGIN PRIVATE KEY-----\nMIIE.FAKEFAKE", "FAKE", "key -----BEGIN PRIVATE KEY-----[redacted]"},
      // A password named like the working folder is still a password; signed URLs and queries.
      {"MYSQL_PWD=/Xy9-FAKEmysql db_pwd: /FAKEdbpwd", "FAKE", "MYSQL_PWD=[redacted] db_pwd: [redacted]"},
      {"GET https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Signature=FAKEgoog01&x=1",
       "FAKEgoog", "&X-Goog-Signature=[redacted]&x=1"},
      {"GET /file?signature=FAKEsig01&auth=FAKEauth02&code=FAKEcode03&page=2", "FAKE",
       "?signature=[redacted]&auth=[redacted]&code=[redacted]&page=2"},
      // Names inside a longer name, XML elements, npm's and a registry's auth, a kubeconfig's key.
      {"SECRET_KEY_BASE=FAKEskb0123456789 rails s", "FAKEskb", "SECRET_KEY_BASE=[redacted] rails s"},
      {"<user>ada</user><password>FAKExml pw</password><Api-Key>FAKExak</Api-Key>", "FAKEx",
       "<user>ada</user><password>[redacted]</password><Api-Key>[redacted]</Api-Key>"},
      {"//registry.npmjs.org/:_auth=RkFLRW5wbWF1dGg=\n_password=RkFLRW5wbXB3", "RkFLRW5wb",
       "//registry.npmjs.org/:_auth=[redacted]\n_password=[redacted]"},
      {R"({"auths":{"https://index.docker.io/v1/":{"auth":"RkFLRWRvY2tlcmF1dGg="}}})", "RkFLRWRvY2tlcm",
       R"({"https://index.docker.io/v1/":{"auth":"[redacted]"}}})"},
      {"users:\n- name: ada\n  user:\n    client-key-data: LS0tLS1CRUdJTkFAKEFAKE==\n", "FAKEFAKE",
       "  user:\n    client-key-data: [redacted]\n"},
      // A request's AWS signature, after the ';' of the signed headers.
      {"Authorization: AWS4-HMAC-SHA256 Credential=AKIAFAKEFAKEFAKE1234/20250101/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "0123456789abcdef", "Signature=[redacted]"},
      // A script's member or object whose value is no name of code, but a value.
      {"n.password=FAKEminified9;{token:FAKEgostruct1 user:ada}", "FAKE",
       "n.password=[redacted];{token:[redacted] user:ada}"},
      {"{token:\"FAKEquoted\",key:n.key}", "FAKEq", "{token:\"[redacted]\",key:n.key}"},
      // The armour of an encrypted file.
      {"decrypt: -----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVuY3J5cHRpb24FAKEFAKE\n-----END AGE ENCRYPTED FILE-----",
       "FAKE", "decrypt: -----BEGIN AGE ENCRYPTED FILE-----[redacted]-----END AGE ENCRYPTED FILE-----"},
      {"gpg: -----BEGIN PGP MESSAGE-----\n\nhQEMA5FAKEFAKE+/=\n=FAKE\n-----END PGP MESSAGE----- failed", "FAKE",
       "gpg: -----BEGIN PGP MESSAGE-----[redacted]-----END PGP MESSAGE----- failed"},
      // Values with punctuation after a word naming a secret; a URL's password with a '#'.
      {"gpg passphrase FAKE9xQ!#%^*+=t7Rz rejected", "FAKE9xQ", "gpg passphrase [redacted] rejected"},
      {"refresh token Atza|IwEBFAKE0kq8Xf3mZp9Lw2Rt expired", "IwEBFAKE", "refresh token [redacted] expired"},
      {"postgres://ada:FAKEp#ss0@db.test:5432/crm amqp://u:FAKEa#1@mq.test ftp://u:FAKEb#2@f.test "
       "smtp://u:FAKEc#3@m.test:587",
       "FAKE",
       "postgres://ada:[redacted]@db.test:5432/crm amqp://u:[redacted]@mq.test ftp://u:[redacted]@f.test "
       "smtp://u:[redacted]@m.test:587"},
      // Passwords named in other languages.
      {"mot de passe : FAKEmdp1 ; Passwort: FAKEpw2 Kennwort:FAKEkw3 contraseña: FAKEes4", "FAKE",
       "mot de passe : [redacted] ; Passwort: [redacted] Kennwort:[redacted] contraseña: [redacted]"},
      {"パスワード: FAKEja5 密码：FAKEzh6 Пароль: FAKEru7", "FAKE",
       "パスワード: [redacted] 密码：[redacted] Пароль: [redacted]"},
      // The private members of a JSON Web Key, also quoted inside a string; a wallet's key as the
      // array of its bytes (below).
      {R"({"kty":"RSA","e":"AQAB","d":"FAKEd_FAKEd_FAKEd_FAKE1","p":"FAKEp_FAKEp_FAKEp_FAKE2","q":"FAKEq_FAKEq_FAKEq_FAKE3",)"
       R"("dp":"FAKE4_FAKE4_FAKE4_FAKE4","dq":"FAKE5-FAKE5-FAKE5-FAKE5","qi":"FAKE6FAKE6FAKE6FAKE6FAKE6"})",
       "FAKE",
       R"({"kty":"RSA","e":"AQAB","d":"[redacted]","p":"[redacted]","q":"[redacted]","dp":"[redacted]",)"
       R"("dq":"[redacted]","qi":"[redacted]"})"},
      {R"(jwk "{"kty":"oct","k":"FAKEk_FAKEk_FAKEk_FAKE7"}")", "FAKEk", R"(jwk "{"kty":"oct","k":"[redacted]"}")"},
      {wallet_bytes(64, 0), wallet_bytes(64, 0).substr(14, 20), "{\"secretKey\":[[redacted]]}"},
      // An app password in four groups after a password word.
      {"Gmail app password fake-abcd-efgh-ijkl for ada", "fake-abcd", "app password [redacted] for ada"},
      {"smtp app password: fake wxyz qrst uvwx\nnext", "wxyz", "app password: [redacted]\nnext"},
      // Block rules across the line ends of a JSON string; a word after a vault is no part of it.
      {R"({"v":"$ANSIBLE_VAULT;1.1;AES256\n6638366134376562\n3362303035396466"})", "66383661",
       R"({"v":"$ANSIBLE_VAULT;1.1;AES256\n[redacted]"})"},
      {"$ANSIBLE_VAULT;1.1;AES256\n6162636465666768696a6b6c6d6e6f70\n3132 end of file", "6162636465",
       "AES256\n[redacted] end of file"},
      {R"({"ppk":"Private-Lines: 1\nFAKEputtyFAKEputtyFAKE0123+/=\nPrivate-MAC: 00ff"})", "FAKEputty",
       R"(Private-Lines: 1\n[redacted]Private-MAC: 00ff)"},
      // An id after a word that says id is kept only when it is written as one; code joined to a scheme.
      {"token id FAKEq8Zr3Xw9Lm2Kp7Vt stolen", "FAKEq8", "token id [redacted] stolen"},
      {"api key 4b825dc642cb6eb9a060e54bf8d69288fbee4904 refused", "4b825dc6", "api key [redacted] refused"},
      {"headers:{Authorization:\"Bearer FAKEjoined0\"+a}", "FAKEjoined", "{Authorization:\"Bearer [redacted]\"+a}"},
      // Invalid UTF-8 and NULs neither stop the scrubbing nor get lost.
      {"\xc3( password=FAKEbad \0 token: FAKEnul \xe2\x82 done"s, "FAKE",
       "\xc3( password=[redacted] \0 token: [redacted] \xe2\x82 done"s},
  };
  return cases;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processor time this thread takes to scrub `text`: other work on a busy machine does not
// count in it.
std::chrono::steady_clock::duration scrub_time(const std::string& text) {
  auto cpu_now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto start = cpu_now();
  (void)scrub_telemetry_text(text);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(cpu_now() - start);
}

std::string read_all(std::FILE* f) { return orlo::testing::read_stream(f); }
std::string read_file(const std::filesystem::path& p) { return orlo::testing::read_whole_file(p); }

}  // namespace

TEST(TelemetryScrub, TokensPasswordsAndBodiesAreRemoved) {
  struct Case {
    const char* text;
    const char* scrubbed;
  };
  const std::vector<Case> cases = {
      {"plain words stay", "plain words stay"},
      {"Authorization: Bearer abc.DEF-123_x~y/z= rest", "Authorization: Bearer [redacted] rest"},
      {"token eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl end", "token [redacted] end"},
      {"eyJonly.onedot stays", "eyJonly.onedot stays"},
      {R"(sent {"refresh": "r-1\"x", "password":"pw", "name":"Ada"})",
       R"(sent {"refresh": "[redacted]", "password":"[redacted]", "name":"Ada"})"},
      {R"({"access_token":"a","refresh_token" : "b","otp":"123456"})",
       R"({"access_token":"[redacted]","refresh_token" : "[redacted]","otp":"[redacted]"})"},
      {"sync_clients FAILED: Request failed (500 Internal Server Error): <html>client names</html>",
       "sync_clients FAILED: Request failed (500 Internal Server Error): [response body removed]"},
      {"Resend OTP failed (429 Too Many Requests): {\"detail\":\"x\"}",
       "Resend OTP failed (429 Too Many Requests): [response body removed]"},
      {"Login failed (401 Unauthorized)", "Login failed (401 Unauthorized)"},
      {"Client sync failed: The service refused the request (500 Internal Server Error): Acme Ltd is locked "
       "(details: {\"detail\":\"Acme Ltd is locked\"})",
       "Client sync failed: The service refused the request (500 Internal Server Error): [response body removed]"},
      {"The service refused the request (502 Bad Gateway) (details: <html>client names</html>)",
       "The service refused the request (502 Bad Gateway): [response body removed]"},
      {"The service refused the request (204 No Content)", "The service refused the request (204 No Content)"},
      {"The service refused the request (500 Internal Server Error): Acme (details: x); then failed (502 Bad Gateway): "
       "y",
       "The service refused the request (500 Internal Server Error): [response body removed]"},
      {"the reply stopped before its end (details: transfer closed with 5 bytes remaining to read)",
       "the reply stopped before its end (details: transfer closed with 5 bytes remaining to read)"},
      {"Request failed: error sending request: Couldn't connect to server",
       "Request failed: error sending request: Couldn't connect to server"},
      // Words that only look like secret names, and names without a value, stay as they are.
      {"max_tokens=4096 token_count: 5 tokens: 7 sort_key=name key_id=k1 monkey=1 keyboard: us",
       "max_tokens=4096 token_count: 5 tokens: 7 sort_key=name key_id=k1 monkey=1 keyboard: us"},
      {"Unexpected token '<', \"<!DOCTYPE \"... is not valid JSON",
       "Unexpected token '<', \"<!DOCTYPE \"... is not valid JSON"},
      {"Each child in a list should have a unique \"key\" prop. key: row-1",
       "Each child in a list should have a unique \"key\" prop. key: row-1"},
      {"password: , token=&x=1, a risky task-runner skipped", "password: , token=&x=1, a risky task-runner skipped"},
      {"https://[::1]:8080/a and http://ada@host/b", "https://[::1]:8080/a and http://ada@host/b"},
      {R"({"access": "granted"} {"password": ""})", R"({"access": "[redacted]"} {"password": ""})"},
      {"access: denied, refresh=true", "access: denied, refresh=true"},
      {"refused api_key=k1: at f (app.js:1:2)", "refused api_key=[redacted]: at f (app.js:1:2)"},
      // Certificates and public keys are no secret; neither are words that begin as key ids do.
      {"-----BEGIN CERTIFICATE-----\nMIIBcertBODY==\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMFkw\n",
       "-----BEGIN CERTIFICATE-----\nMIIBcertBODY==\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMFkw\n"},
      {"----- BEGIN PRIVATE KEY ----- is missing", "----- BEGIN PRIVATE KEY ----- is missing"},
      {"ASIA-PACIFIC and ASIAN markets, AKIA12 and ASIAPACIFICREGIONALOFFICES",
       "ASIA-PACIFIC and ASIAN markets, AKIA12 and ASIAPACIFICREGIONALOFFICES"},
      {"run pwd, then cwd=/tmp/x; see api.slack.com/messaging/webhooks and hooks.slack.com/",
       "run pwd, then cwd=/tmp/x; see api.slack.com/messaging/webhooks and hooks.slack.com/"},
      // The word Bearer without a credential, and the working folder.
      {"Missing Bearer token; Bearer undefined; expected Bearer Token or Bearer",
       "Missing Bearer token; Bearer undefined; expected Bearer Token or Bearer"},
      {"PWD=/home/ada/src Current pwd: ~/work, pwd: /tmp", "PWD=/home/ada/src Current pwd: ~/work, pwd: /tmp"},
      {"no password:\n    at read (app.js:1:2)", "no password:\n    at read (app.js:1:2)"},
      {"see discord.com/api/webhooks and the bot12:short path",
       "see discord.com/api/webhooks and the bot12:short path"},
      {"use sk-learn, a key-value store and OLDPWD=/srv; error code=500",
       "use sk-learn, a key-value store and OLDPWD=/srv; error code=500"},
      // A challenge's parameters, a token that was missing when sent, a status in a query.
      {"WWW-Authenticate: Bearer realm=\"api\"", "WWW-Authenticate: Bearer realm=\"api\""},
      {"Authorization: Bearer undefined; Authorization: Bearer null; {\"Authorization\":\"Bearer null\"}",
       "Authorization: Bearer undefined; Authorization: Bearer null; {\"Authorization\":\"Bearer null\"}"},
      {"GET /error?code=404&path=/settings/keys failed", "GET /error?code=404&path=/settings/keys failed"},
      {"the password reset failed; see the data value and its token_count",
       "the password reset failed; see the data value and its token_count"},
      // The words of a .netrc entry in prose, with no login before the password.
      {"The default password is required. Reset the default password in Settings",
       "The default password is required. Reset the default password in Settings"},
      {"a machine learning password manager", "a machine learning password manager"},
      // A key of the page is no key of a service; a secret's name in a sentence; a value that
      // ends where the quote of its URL does, or is empty.
      {"keydown key=ArrowDown; two children with the same key (key=item-17)",
       "keydown key=ArrowDown; two children with the same key (key=item-17)"},
      {"Top secret: the answer is 42", "Top secret: the answer is 42"},
      {"GET 'https://api.test/items?token=' failed\n    at load (app.js:1:2)",
       "GET 'https://api.test/items?token=' failed\n    at load (app.js:1:2)"},
      {"api_key: None\n    at load (app.js:1:2)", "api_key: None\n    at load (app.js:1:2)"},
      // Words, names of code, numbers, versions, paths and dates after a word that names a
      // secret; a name's value that is a stack, a call, or an expression of a minified script.
      {"secret key is not set; api key missing for openai; the access_token expired at 2024-01-01T10:00:00Z",
       "secret key is not set; api key missing for openai; the access_token expired at 2024-01-01T10:00:00Z"},
      {"token count 12345678901234, key=base64Encoded, secret key AccessKeySecretValue, the key is getElementById",
       "token count 12345678901234, key=base64Encoded, secret key AccessKeySecretValue, the key is getElementById"},
      {"api key file /home/ada/.config/orlo/keys.json; access id user_profile_settings; auth v1.2.3-rc.4+build.567",
       "api key file /home/ada/.config/orlo/keys.json; access id user_profile_settings; auth v1.2.3-rc.4+build.567"},
      {"signing secret sha256WithRSAEncryption; key: x86_64-linux-gnu; keyboard layout XMLHttpRequest",
       "signing secret sha256WithRSAEncryption; key: x86_64-linux-gnu; keyboard layout XMLHttpRequest"},
      {"n.password=t.password;a.secret?a.secret:void 0;{token:e,key:n.key};o.apiKey=getKey(r),s=this.token",
       "n.password=t.password;a.secret?a.secret:void 0;{token:e,key:n.key};o.apiKey=getKey(r),s=this.token"},
      {"Bearer realm=api error=invalid_token: at f (a.js:1:1)",
       "Bearer realm=api error=invalid_token: at f (a.js:1:1)"},
      {"Authorization: Bearer\n    at f (a.js:1:1); got Bearer\nTypeError: x is not a function; Bearer getToken()",
       "Authorization: Bearer\n    at f (a.js:1:1); got Bearer\nTypeError: x is not a function; Bearer getToken()"},
      {"token: Traceback (most recent call last):\n  File \"a.py\", line 1",
       "token: Traceback (most recent call last):\n  File \"a.py\", line 1"},
      // Ids after a secret's word: the key of a lookup, and a hash, UUID, ULID or address after a
      // word that says id or hash; code that compares a value or joins a scheme to one.
      {"cache key 4b825dc642cb6eb9a060e54bf8d69288fbee4904 missed; lock key 01HX3ZQ8Y7K4M2N9P5R6S7T8V0 held",
       "cache key 4b825dc642cb6eb9a060e54bf8d69288fbee4904 missed; lock key 01HX3ZQ8Y7K4M2N9P5R6S7T8V0 held"},
      {"idempotency key 3f6c2a1e-9b7d-4c5e-8f1a-2b3c4d5e6f70 reused; map key 0x55d5c3a8e2f0 freed",
       "idempotency key 3f6c2a1e-9b7d-4c5e-8f1a-2b3c4d5e6f70 reused; map key 0x55d5c3a8e2f0 freed"},
      {"api key id 7f3e9c2b1a0d4e5f8a6b; token id 9b8a7f6e5d4c3b2a1f0e9d8c; signing key id 0a1b2c3d4e5f60718293a4b5",
       "api key id 7f3e9c2b1a0d4e5f8a6b; token id 9b8a7f6e5d4c3b2a1f0e9d8c; signing key id 0a1b2c3d4e5f60718293a4b5"},
      {"secret_id 3f6c2a1e-9b7d-4c5e-8f1a-2b3c4d5e6f70 token_hash=4b825dc642cb6eb9a060e54bf8d69288fbee4904",
       "secret_id 3f6c2a1e-9b7d-4c5e-8f1a-2b3c4d5e6f70 token_hash=4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
      {R"(headers:{Authorization:"Bearer "+a},t.password===t.confirm&&x(),o.token==n.token)",
       R"(headers:{Authorization:"Bearer "+a},t.password===t.confirm&&x(),o.token==n.token)"},
      // Near the new forms: no colon after a foreign password word, members of no key, arrays of
      // other sizes or of numbers over a byte, a word of four letters after a vault.
      {"Passwort vergessen? Kennwort ändern", "Passwort vergessen? Kennwort ändern"},
      {"Invalid password: this must have more", "Invalid password: this must have more"},
      {"open https://app.test:8443/#/users/ada@example.test", "open https://app.test:8443/#/users/ada@example.test"},
      {R"({"p":"user_profile_settings_page","d":"2024-01-01","k":"v"})",
       R"({"p":"user_profile_settings_page","d":"2024-01-01","k":"v"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_telemetry_text(c.text), c.scrubbed) << c.text;
  for (const auto& [count, over] : {std::pair{63, 0}, {65, 0}, {64, 300}})
    EXPECT_EQ(scrub_telemetry_text(wallet_bytes(count, over)), wallet_bytes(count, over)) << count << " " << over;
}

TEST(TelemetryScrub, EveryUsualFormOfASecretIsRemoved) {
  for (const auto& c : secret_cases()) {
    const std::string once = scrub_telemetry_text(c.text);
    EXPECT_FALSE(contains(once, c.secret)) << c.text << "\n→ " << once;
    EXPECT_TRUE(contains(once, c.kept)) << c.text << "\n→ " << once;
    // The log output hands its scrubbed line to the telemetry queue, which scrubs it again.
    EXPECT_EQ(scrub_telemetry_text(once), once) << c.text;
  }
}

TEST(TelemetryScrub, ARandomValueAfterAWordNamingASecretIsRemovedWhateverItsService) {
  // Keys of no service the table knows, made at run time: random runs of the usual alphabets and
  // lengths, bare or after a prefix of their own, in prose and in assignments after a word that
  // names a secret. Beside them, in the same places, values that are no secret stay whole.
  // Where only the value's randomness tells; then two places where the name alone does.
  std::vector<std::string> places = {"config error: key={} rejected",
                                     "the secret key {} is wrong",
                                     "api key {}.",
                                     "access_token {} expired",
                                     "AccessKeySecret {} refused",
                                     "access id {} and",
                                     "key_secret {}",
                                     "MY_SERVICE_PAT={}\n",
                                     "{\"signingSecretV2\": \"{}\"}",
                                     "the key is {}",
                                     "--client-credential={} -v",
                                     "auth = '{}';"};
  const std::size_t by_randomness = places.size();
  places.insert(places.end(), {"GET /v1/items?key='{}'&x=1", "signing secret: {}"});
  struct Alphabet {
    char cls;
    std::vector<std::size_t> lengths;
  };
  // Of one case, keys are longer: a short run of letters and digits reads like a word with a number.
  const std::vector<Alphabet> alphabets = {{'a', {20, 32, 48}}, {'b', {20, 40, 64}}, {'u', {20, 32, 43}},
                                           {'B', {20, 32, 44}}, {'h', {32, 40, 64}}, {'H', {32, 40}},
                                           {'l', {32, 40}},     {'U', {32, 40}}};
  const std::vector<std::string> prefixes = {"", "zq_", "acme-live-", "Kv1."};
  auto place = [](std::string text, const std::string& value) { return text.replace(text.find("{}"), 2, value); };
  std::mt19937 rng(20261225);
  for (const auto& a : alphabets)
    for (const std::size_t length : a.lengths)
      for (const auto& prefix : prefixes) {
        std::string key = prefix;
        const std::string_view chars = orlo::testing::fake_alphabet(a.cls);
        for (std::size_t i = 0; i < length; ++i) key += chars[rng() % chars.size()];
        for (const auto& p : places) {
          const std::string out = scrub_telemetry_text(place(p, key));
          // A hash after "id" is an id.
          const bool id = p.find(" id ") != std::string::npos && prefix.empty() && (a.cls == 'h' || a.cls == 'H');
          EXPECT_EQ(out, place(p, id ? key : "[redacted]")) << a.cls << length << ": " << place(p, key);
          EXPECT_EQ(scrub_telemetry_text(out), out);
        }
      }
  const std::vector<std::string> ordinary = {"ArrowDown",
                                             "item-17",
                                             "base64Encoded",
                                             "AccessKeySecretValue",
                                             "getElementById",
                                             "XMLHttpRequest",
                                             "2024-01-01T10:00:00Z",
                                             "v1.2.3-rc.4+build.567",
                                             "12345678901234",
                                             "user_profile_settings",
                                             "x86_64-linux-gnu",
                                             "deadbeefcafebabe",
                                             "sha256WithRSAEncryption",
                                             "/home/ada/.config/orlo/keys.json"};
  for (const auto& value : ordinary)
    for (std::size_t p = 0; p < by_randomness; ++p)
      EXPECT_EQ(scrub_telemetry_text(place(places[p], value)), place(places[p], value));
}

TEST(TelemetryScrub, APageErrorIsLoggedAndQueuedWithoutItsSecrets) {
  auto& cfg = orlo::build_config();
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);  // the queue is read here, never uploaded
  orlo::testing::TempDir dir;
  int n = 0;
  for (const auto& c : secret_cases())
    for (const bool in_stack : {false, true}) {
      SCOPED_TRACE(in_stack ? "in the stack" : "in the message");
      orlo::account::clear_telemetry_queue();
      const auto file = dir.path() / ("run" + std::to_string(n++) + ".log");
      std::FILE* out = std::tmpfile();
      ASSERT_NE(out, nullptr);
      // The output of the running program: standard output (a file standing in for it) and the log file.
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(file, out));
      if (in_stack)
        ASSERT_TRUE(orlo::account::send_frontend_error("boom", c.text, "Chat"));
      else
        ASSERT_TRUE(orlo::account::send_frontend_error(c.text, "at send (app.js:1:2)", "Chat"));
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
      const std::string printed = read_all(out);
      std::fclose(out);
      const std::string logged = read_file(file);

      EXPECT_TRUE(contains(printed, "[frontend] [Chat] ")) << c.text;
      // The lines hold the text's control characters as escapes.
      for (const auto* output : {&printed, &logged}) {
        EXPECT_FALSE(contains(*output, c.secret)) << c.text << "\n→ " << *output;
        EXPECT_TRUE(contains(*output, orlo::core::escape_log_text(c.kept))) << c.text << "\n→ " << *output;
      }
      // The page's own entry, and the one the log output queues for the error record.
      const auto queued = orlo::account::telemetry_queue_snapshot();
      ASSERT_EQ(queued.size(), 2u) << c.text;
      for (const auto& entry : queued) {
        EXPECT_FALSE(contains(entry.message, c.secret)) << c.text << "\n→ " << entry.message;
        EXPECT_TRUE(contains(entry.message, c.kept)) << c.text << "\n→ " << entry.message;
      }
    }
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}

TEST(TelemetryScrub, GeneratedTextsAreScrubbedOnceForAll) {
  // Texts made of the pieces the scrubbing reacts to, in any order. Scrubbing twice must give
  // what scrubbing once gave (the log output's line is scrubbed again for its telemetry entry),
  // and a secret after a blank must be gone whatever stands before it.
  // clang-format off
  const std::vector<std::string> pieces = {
      "Bearer", " ", "\t", "%20", "%3A", "%22", "%27", "\"", "'", "\\", "\\\"", ":", "=", "=>", "&", ";", ",", "@",
      "-", "_", "(", ")", "{", "}", "[", "]", "\n", "\r\n", "\0"s, "\xff", "://", "https://", "?", "#", ".", "a", "1",
      "token", "password", "access_token", "apiKey", "x-api-key", "otp", "key", "Authorization", "Basic", "Digest",
      "realm=\"r\", ", "Cookie", "Set-Cookie", "null", "sk-", "ghp_", "xoxb-", "github_pat_", "eyJ", "FAKEFAKEFAKEFAKE",
      "[redacted]", "failed (", "123", ": ", "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", "-----",
      "\\n", "AKIA", "ASIAFAKEFAKEFAKE1234", "pwd", "hooks.slack.com", "/services/", "%2F"};
  // clang-format on
  std::mt19937 rng(20240611);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) text += pieces[rng() % pieces.size()];
    const std::string once = scrub_telemetry_text(text + " password=FAKEplanted");
    ASSERT_FALSE(contains(once, "FAKEplanted")) << text;
    ASSERT_EQ(scrub_telemetry_text(once), once) << text;
  }
}

TEST(TelemetryScrub, HostileTextIsScrubbedInLinearTime) {
  // A lead, then a unit repeated to a megabyte: a quadratic scan of any of them takes seconds, a
  // linear one milliseconds.
  struct Hostile {
    std::string_view lead, unit;
  };
  // clang-format off
  const std::vector<Hostile> inputs = {
      {"", "Bearer "}, {"", "\""}, {"", "\\\""}, {"", "\\"}, {"", "password="}, {"", "\"token\":\""},
      {"", "\"token\" :"}, {"", "Authorization: "}, {"", "failed (123 "}, {"", "failed (500 x) "}, {"", "eyJ."},
      {"", "eyJa.b "}, {"", "://a:"}, {"", "%20"}, {"", "Bearer%20"}, {"", "sk-"}, {"", "a"}, {"", "key"},
      {"", "api_key "}, {"", "Cookie: "}, {"Bearer", " "}, {"token", " "}, {"http://", ":"},
      {"\"password\": \"", "\\\\"}, {"", "-----BEGIN PRIVATE KEY-----"}, {"", "-----BEGIN PRIVATE KEY-----A!"},
      {"-----BEGIN PRIVATE KEY-----", "A\\n"}, {"", "-----BEGIN "}, {"", "hooks.slack.com/services/a"}, {"", "AKIA"},
      {"", "discord.com/api/v1/webhooks/"}, {"", "bot123456:"}, {"", "AKIAFAKEFAKEFAKE1234:"}, {"", "--password "},
      {"", "password:\n "}, {"", "Bearer\n"}, {"", "-----BEGIN PRIVATE KEY-----x-----END "},
      {"", "-----BEGIN PRIVATE KEY----------END PRIVATE KEY-----"}, {"", "ya29."}, {"", "sig="}};
  // clang-format on
  // A sanitizer checks every byte the scan reads, which makes this scan a hundred times slower
  // under ThreadSanitizer: there the inputs are smaller and only their handling is checked; the
  // plain build checks the time.
  const bool timed = orlo::testing::kTimeScale == 1;
  const std::size_t size = timed ? (1u << 20) : (1u << 16);
  // Each against plain text of its size timed beside it, the fastest of three runs each. A scan
  // that reads its text again and again takes a hundred times plain text's time or more on a
  // megabyte; a linear one a few times at most, however many secrets it replaces.
  constexpr int kAtMost = 6;
  std::string plain_text;
  while (plain_text.size() < size) plain_text += orlo::testing::kProse;
  using ms = std::chrono::duration<double, std::milli>;
  for (const auto& h : inputs) {
    std::string input(h.lead);
    while (input.size() < size) input += h.unit;
    const std::string out = scrub_telemetry_text(input);
    EXPECT_LE(out.size(), input.size() * 2) << h.lead << h.unit;
    if (!timed) continue;
    auto plain = std::chrono::steady_clock::duration::max(), took = plain;
    for (int run = 0; run < 3; ++run) {
      plain = std::min(plain, scrub_time(plain_text));
      took = std::min(took, scrub_time(input));
    }
    EXPECT_LE(took, kAtMost * plain) << h.lead << h.unit << ": " << ms(took).count() << " ms, plain text "
                                     << ms(plain).count() << " ms";
  }
}

TEST(TelemetryScrub, AnyMessageTakesAtMostTwiceThePlainTextsTime) {
  // Sanitizers slow some scans far more than others: the time is checked in the plain build.
  // Some 30 messages of 4 MB, each scrubbed three times beside plain text: 15 to 20 s of the
  // processor, longer on a busy machine.
  if (orlo::testing::kTimeScale != 1) GTEST_SKIP() << "timed in the plain build only";
  using ms = std::chrono::duration<double, std::milli>;
  const auto& texts = orlo::testing::hostile_texts();
  const std::string plain_text = orlo::testing::hostile_text(texts[0], 4u << 20);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    // Four megabytes each, against plain text of that size timed in turn with it, the fastest of
    // three runs each: the machine may be busy with other work. A message over the bound is timed
    // again, up to twice: a busy stretch slows a round down, a slow scan stays slow in every one.
    const std::string text = orlo::testing::hostile_text(texts[i], 4u << 20);
    auto plain = std::chrono::steady_clock::duration::max(), took = plain;
    for (int round = 0; round < 3 && (round == 0 || took > 2 * plain); ++round)
      for (int run = 0; run < 3; ++run) {
        plain = std::min(plain, scrub_time(plain_text));
        took = std::min(took, scrub_time(text));
      }
    // Secrets of a byte or two end to end (half a million in 4 MB) included: each costs a try.
    EXPECT_LE(took, 2 * plain) << texts[i].name << ": " << ms(took).count() << " ms, plain text " << ms(plain).count()
                               << " ms";
  }
}

TEST(TelemetryScrub, QueuedEntriesAreScrubbedBeforeTheyAreCut) {
  orlo::account::clear_telemetry_queue();
  orlo::account::queue_telemetry_log("ERROR", "Request failed (404 Not Found): " + std::string(600, 'b'), "m");
  auto q = orlo::account::telemetry_queue_snapshot();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].message, "Request failed (404 Not Found): [response body removed]");

  // A page's stack is cut to 300 bytes: a key across the cut leaves no part of itself behind.
  auto& cfg = orlo::build_config();
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);
  orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
  for (const std::string key : {"ghp_FAKEFAKEFAKEFAKEFAKE0123", "AKIAFAKEFAKEFAKE1234"}) {
    orlo::account::clear_telemetry_queue();
    ASSERT_TRUE(orlo::account::send_frontend_error("boom", std::string(290, 's') + " " + key + " at f", "Chat"));
    q = orlo::account::telemetry_queue_snapshot();
    ASSERT_EQ(q.size(), 2u);
    for (const auto& entry : q) {
      EXPECT_TRUE(contains(entry.message, "[Chat] boom: " + std::string(290, 's') + " [redac")) << entry.message;
      EXPECT_FALSE(contains(entry.message, key.substr(0, 4))) << entry.message;
    }
  }
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}

TEST(TelemetryScrub, ASecretSplitBetweenAPageErrorsMessageAndStackIsRemoved) {
  auto& cfg = orlo::build_config();
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);
  orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
  orlo::remember_secret("q7Zt-9xPw!Lm-fake");
  struct Case {
    const char* name;
    std::string message, stack;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"a scheme, then its token", "call with Authorization: Bearer", " FAKEsplitToken123 at f", {"FAKEsplit"}},
      {"a name, then its value", "refused token=", "FAKEsplitvalue1 at f", {"FAKEsplit"}},
      {"a key cut in two", "key sk-ant-api03-FAKEFAKE", "FAKEFAKEFAKE_x at f", {"FAKEFAKE"}},
      {"a remembered value cut in two", "bad q7Zt-9x", "Pw!Lm-fake at f", {"q7Zt", "Pw!Lm"}},
  };
  for (const auto& c : cases) {
    orlo::account::clear_telemetry_queue();
    ASSERT_TRUE(orlo::account::send_frontend_error(c.message, c.stack, "Chat"));
    const auto queued = orlo::account::telemetry_queue_snapshot();
    ASSERT_EQ(queued.size(), 2u) << c.name;
    for (const auto& entry : queued) {
      for (const auto& piece : c.gone) EXPECT_FALSE(contains(entry.message, piece)) << c.name << ": " << entry.message;
      EXPECT_TRUE(contains(entry.message, "[redacted] at f")) << c.name << ": " << entry.message;
    }
  }
  // A private key's block cut in two: the stack's part, before its END line, goes too, also when
  // the stack is cut before that line (a key longer than what is kept of a stack).
  for (const std::string label : {"OPENSSH PRIVATE KEY", "PGP PRIVATE KEY BLOCK"})
    for (const std::size_t body : {std::size_t{20}, std::size_t{400}}) {
      orlo::account::clear_telemetry_queue();
      const std::string tail = "FAKEtail" + std::string(body, 'x') + "+/abc==\n-----END " + label + "-----\n";
      ASSERT_TRUE(
          orlo::account::send_frontend_error("load -----BEGIN " + label + "-----\nb3BlbnNzaC1FAKEhead", tail, "Chat"));
      for (const auto& entry : orlo::account::telemetry_queue_snapshot()) {
        EXPECT_FALSE(contains(entry.message, "FAKE")) << entry.message;
        EXPECT_TRUE(contains(entry.message, "-----BEGIN " + label + "-----[redacted]")) << entry.message;
      }
    }
  // Nothing is taken from texts that meet without a secret between them: a stack or a trace
  // (a script's, Python's, Rust's, Go's, Java's) is no part of a value that ends the message,
  // whether that is a literal or empty.
  for (const auto& [message, stack] : std::vector<std::pair<std::string, std::string>>{
           {"TypeError: x is undefined", "at f (app.js:1:2)"},
           {"api_key: None", "at f (app.js:1:2)"},
           {"api_key: None", "Traceback (most recent call last):\n  File \"a.py\", line 3, in <module>"},
           {"api_key: None", "thread 'main' panicked at src/main.rs:2:5:\nno key"},
           {"api_key: None", "panic: runtime error: invalid memory address\n\ngoroutine 1 [running]:"},
           {"token: null", "Exception in thread \"main\" java.lang.IllegalStateException: no token"},
           {"Bearer realm=api error=invalid_token", "at f (a.js:1:1)"},
           {"refused: Bearer", "f@http://localhost/a.js:1:1"},
           {"password=", "TypeError: Failed to fetch\n    at f (app.js:1:2)"},
           {"GET 'https://api.test/items?token=' failed", "at load (app.js:1:2)\n    at f (app.js:3:4)"}}) {
    orlo::account::clear_telemetry_queue();
    ASSERT_TRUE(orlo::account::send_frontend_error(message, stack, "Chat"));
    EXPECT_EQ(orlo::account::telemetry_queue_snapshot()[0].message, "[Chat] " + message + ": " + stack);
  }
  orlo::forget_known_secrets();
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}

TEST(TelemetryScrub, TheProgramsOwnSecretsAreMaskedWhateverTheirForm) {
  // A cloud key of no known form, as the credential store keeps it, then quoted by a page error,
  // a log line and a feedback trace.
  orlo::db::keystore_force_backend(orlo::db::KeystoreBackend::Memory);
  const std::string key = "zq.FAKE no-known-form 01";
  ASSERT_TRUE(orlo::db::keystore_set("cloud.custom.api_key", key));
  auto& cfg = orlo::build_config();
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);
  orlo::testing::TempDir dir;
  std::FILE* out = std::tmpfile();
  orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(dir.path() / "o.log", out));
  orlo::account::clear_telemetry_queue();
  ASSERT_TRUE(orlo::account::send_frontend_error("provider refused " + key, "at " + key, "Chat"));
  orlo::logger("cloud")->warn("custom provider: key {} refused", key);
  orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
  const std::string printed = read_all(out);
  std::fclose(out);
  for (const auto& text : {printed, read_file(dir.path() / "o.log")}) {
    EXPECT_FALSE(contains(text, "FAKE")) << text;
    EXPECT_TRUE(contains(text, "[frontend] [Chat] provider refused [redacted]: at [redacted]")) << text;
    EXPECT_TRUE(contains(text, "custom provider: key [redacted] refused")) << text;
  }
  for (const auto& entry : orlo::account::telemetry_queue_snapshot()) EXPECT_FALSE(contains(entry.message, "FAKE"));
  EXPECT_EQ(orlo::secrets::scrubbed_prefix(std::string(190, 'm') + " " + key, 200),
            std::string(190, 'm') + " [redacted");
  orlo::db::keystore_delete("cloud.custom.api_key");
  orlo::forget_known_secrets();
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}
