// Cloud speech and voice cloning against a local HTTP server speaking the service's API.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "support/http_server.hpp"
#include "support/time_scale.hpp"
#include "voice/cloud_speech.hpp"
#include "voice/elevenlabs_client.hpp"
#include "voice_fixture.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using orlo::testing::HttpRequest;
using orlo::testing::HttpResponse;
using orlo::testing::HttpServer;

namespace {

// Reads in binary so that a clip's bytes compare exactly. A file that can't be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One part of a multipart body: its header lines and its content.
struct Part {
  // The header lines are joined by CRLF, without the blank line that ends them.
  std::string headers;
  std::string content;
};

// Splits a multipart body at its delimiters; fails the test when the frame is malformed.
std::vector<Part> parse_multipart(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "--" + boundary;
  std::size_t at = 0;
  // The first delimiter opens the body with no line break before it, unlike the later ones, so it
  // is checked apart from the loop.
  EXPECT_EQ(body.compare(0, delimiter.size() + 2, delimiter + "\r\n"), 0);
  at = delimiter.size() + 2;
  for (;;) {
    // The CRLF before a delimiter belongs to the delimiter. Searching for both together keeps it
    // out of the part's content.
    auto next = body.find("\r\n" + delimiter, at);
    if (next == std::string::npos) {
      ADD_FAILURE() << "no closing delimiter";
      return parts;
    }
    std::string part = body.substr(at, next - at);
    // Only the first blank line separates headers from content; later ones are part of the
    // content.
    auto split = part.find("\r\n\r\n");
    parts.push_back({part.substr(0, split), part.substr(split + 4)});
    // Steps over the CRLF and the delimiter. What follows tells whether this was the last one:
    // "--" closes the form, a bare CRLF starts another part.
    at = next + 2 + delimiter.size();
    if (body.compare(at, 4, "--\r\n") == 0) {
      // Nothing may follow the closing delimiter.
      EXPECT_EQ(at + 4, body.size());
      return parts;
    }
    EXPECT_EQ(body.compare(at, 2, "\r\n"), 0);
    at += 2;
  }
}

// Fixture for the commands that talk to the speech service. A test calls serve() with the answers
// it wants, runs a command through call(), then reads what was sent from server_->requests().
class CloudSpeech : public orlo::testing::VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    // A successful speak stores the key it was given, so the entry is removed to start each test
    // without one.
    orlo::db::keystore_delete(orlo::voice::kElevenLabsKeyEntry);
  }
  // Each call puts a new server in place of the last and points the configured origin at it, so
  // requests() holds only what came since the latest serve().
  void serve(HttpServer::Handler h) {
    server_ = std::make_unique<HttpServer>(std::move(h));
    orlo::build_config().elevenlabs_origin = server_->origin();
  }
  // A pointer, so that serve() can replace the server and a test can drop it to have none at all.
  std::unique_ptr<HttpServer> server_;
};

TEST_F(CloudSpeech, SpeechRequestIsSentAsTheServiceExpectsAndTheClipIsCached) {
  // The length is given because a string made from the bare literal would end at the zero byte
  // after ID3.
  serve([](const HttpRequest&) { return HttpResponse{200, std::string("ID3\x00\xff mp3", 8), "audio/mpeg"}; });
  auto path = call(orlo::voice::cmd_tts_speak, "tts_speak",
                   {{"text", "Héllo \"there\""}, {"apiKey", "sk_1"}, {"voiceId", "a/b?c d"}});
  ASSERT_TRUE(path) << path.error();
  fs::path file = path->get<std::string>();
  EXPECT_EQ(file.parent_path(), data() / "tts-cache");
  EXPECT_TRUE(file.filename().string().starts_with("tts_")) << file;
  EXPECT_EQ(file.extension(), ".mp3");
  EXPECT_EQ(slurp(file), std::string("ID3\x00\xff mp3", 8));

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Unescaped, the slash in "a/b?c d" would start another segment and the question mark a query.
  EXPECT_EQ(reqs[0].target, "/v1/text-to-speech/a%2Fb%3Fc%20d");  // one path segment
  EXPECT_EQ(reqs[0].headers["xi-api-key"], "sk_1");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["accept"], "audio/mpeg");
  EXPECT_EQ(reqs[0].body,
            "{\"model_id\":\"eleven_monolingual_v1\",\"text\":\"H\xc3\xa9llo \\\"there\\\"\","
            "\"voice_settings\":{\"similarity_boost\":0.75,\"stability\":0.5}}");
}

TEST_F(CloudSpeech, ClipsOfTheSameMillisecondKeepTheirOwnFiles) {
  serve([](const HttpRequest&) { return HttpResponse{200, "new clip", "audio/mpeg"}; });
  // Every name of the next two seconds is taken already, as by clips made a moment earlier.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A clip is named after the millisecond it is saved in, so filling 2000 names makes the command
  // meet a taken one as long as it saves within two seconds.
  for (long long ms = now; ms < now + 2000; ++ms) write(data() / "tts-cache" / ("tts_" + std::to_string(ms) + ".mp3"), "old");
  auto path = call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", "k"}, {"voiceId", "v"}});
  ASSERT_TRUE(path) << path.error();
  fs::path file = path->get<std::string>();
  EXPECT_TRUE(file.stem().string().ends_with("_1")) << file;
  EXPECT_EQ(slurp(file), "new clip");
  std::string stem = file.stem().string();
  // Cutting the two characters of "_1" gives the name that was taken, whose file must still hold
  // its old content.
  EXPECT_EQ(slurp(file.parent_path() / (stem.substr(0, stem.size() - 2) + ".mp3")), "old");
}

TEST_F(CloudSpeech, SpeechFailuresAnswerTheServiceOrClientText) {
  struct Case {
    HttpResponse answer;
    std::string key;
    // Only the start is compared, because the client's own words after "request failed: " are not
    // fixed here.
    std::string expected_prefix;
  } cases[] = {
      {{401, "{\"detail\":\"invalid key\"}"}, "k", "ElevenLabs error (401 Unauthorized): {\"detail\":\"invalid key\"}"},
      {{599, "odd"}, "k", "ElevenLabs error (599 <unknown status code>): odd"},
      {{200, ""}, "bad\r\nX-Injected: 1", "ElevenLabs request failed: "},
  };
  for (const auto& c : cases) {
    // A fresh server for each case, so the check for no requests below sees this case alone.
    serve([&](const HttpRequest&) { return c.answer; });
    auto r = call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", c.key}, {"voiceId", "v"}});
    ASSERT_FALSE(r) << c.expected_prefix;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    // A line break in the key would end the header early and add another, so the call must fail
    // before anything reaches the server.
    if (c.key.find('\n') != std::string::npos) {
      EXPECT_TRUE(server_->requests().empty());
    }
  }
  // With the server gone and the origin on a port where none is expected to listen, the failure is
  // one of connecting, not an answer.
  server_.reset();
  orlo::build_config().elevenlabs_origin = "http://127.0.0.1:1";
  auto r = call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", "k"}, {"voiceId", "v"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ElevenLabs request failed: ")) << r.error();
  // The cache folder may be missing or empty; what matters is that no failed call left a file in
  // it.
  EXPECT_FALSE(fs::exists(data() / "tts-cache") && !fs::is_empty(data() / "tts-cache"));
}

TEST_F(CloudSpeech, AnEmptyClipIsSavedAsAnEmptyFile) {
  serve([](const HttpRequest&) { return HttpResponse{200, "", "audio/mpeg"}; });
  auto path = call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", "k"}, {"voiceId", "v"}});
  ASSERT_TRUE(path) << path.error();
  // A 200 with no body counts as success, so a file must exist even though it has no bytes.
  EXPECT_EQ(fs::file_size(path->get<std::string>()), 0u);
}

TEST_F(CloudSpeech, TheKeyIsKeptInTheCredentialStoreAndAnEmptyKeyUsesIt) {
  serve([](const HttpRequest&) { return HttpResponse{200, "a", "audio/mpeg"}; });
  ASSERT_TRUE(call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", "sk_stored"}, {"voiceId", "v"}}));
  EXPECT_EQ(orlo::db::keystore_get(orlo::voice::kElevenLabsKeyEntry), "sk_stored");
  // The first call stored its key as a side effect, and the empty key here makes the command fall
  // back to it.
  ASSERT_TRUE(call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", ""}, {"voiceId", "v"}}));
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].headers["xi-api-key"], "sk_stored");
}

TEST_F(CloudSpeech, TheKeySetByThePageGoesToTheCredentialStoreAndAnEmptyOneRemovesIt) {
  serve([](const HttpRequest&) { return HttpResponse{200, "a", "audio/mpeg"}; });
  ASSERT_TRUE(call(orlo::voice::cmd_tts_set_api_key, "tts_set_api_key", {{"apiKey", "sk_typed"}}));
  EXPECT_EQ(orlo::db::keystore_get(orlo::voice::kElevenLabsKeyEntry), "sk_typed");
  ASSERT_TRUE(call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", ""}, {"voiceId", "v"}}));
  EXPECT_EQ(server_->requests().at(0).headers["xi-api-key"], "sk_typed");
  // Setting an empty key deletes the entry instead of storing an empty value, which keystore_has
  // would tell apart.
  ASSERT_TRUE(call(orlo::voice::cmd_tts_set_api_key, "tts_set_api_key", {{"apiKey", ""}}));
  EXPECT_FALSE(orlo::db::keystore_has(orlo::voice::kElevenLabsKeyEntry));
}

TEST_F(CloudSpeech, AClipIsReadBackByItsNameOnlyFromTheSpeechCache) {
  serve([](const HttpRequest&) { return HttpResponse{200, std::string("ID3\x00\xff", 5), "audio/mpeg"}; });
  auto path = call(orlo::voice::cmd_tts_speak, "tts_speak", {{"text", "x"}, {"apiKey", "k"}, {"voiceId", "v"}});
  ASSERT_TRUE(path) << path.error();
  const std::string name = fs::path(path->get<std::string>()).filename().string();
  auto clip = call(orlo::voice::cmd_tts_read_clip, "tts_read_clip", {{"name", name}});
  ASSERT_TRUE(clip) << clip.error();
  // The clip comes back as base64: 49 44 33 becomes SUQz, and the remaining 00 FF becomes AP8=
  // with one sign of padding.
  EXPECT_EQ(*clip, "SUQzAP8=");

  // A refusal comes at once: a read held open on a pipe is let go by opening its other end.
  const auto refused = [&](const std::string& bad) {
    // Run on another thread so that a read that hangs fails the test instead of stopping it.
    auto pending = std::async(std::launch::async, [&] {
      return call(orlo::voice::cmd_tts_read_clip, "tts_read_clip", {{"name", bad}});
    });
    if (pending.wait_for(std::chrono::seconds(5) * orlo::testing::kTimeScale) != std::future_status::ready) {
      ADD_FAILURE() << bad << ": no answer";
      // Opening a pipe for writing lets a reader blocked in open go on, and closing it gives that
      // reader the end of the file. Without this, pending.get() below would wait for good.
      // O_NONBLOCK keeps this open from blocking in turn when nobody is reading.
      const int writer = ::open((data() / "tts-cache" / bad).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    auto r = pending.get();
    EXPECT_FALSE(r) << bad;
    // An unexpected success gives an empty string, which matches none of the messages compared
    // later.
    return r ? std::string() : r.error();
  };
  // A file with a proper clip name but outside the cache, the target of both the "../" name and
  // the link tts_2.mp3.
  write(data() / "tts_1.mp3", "outside the cache");
  write(data() / "tts-cache" / "notes.txt", "not a clip");
  fs::create_symlink(data() / "tts_1.mp3", data() / "tts-cache" / "tts_2.mp3");
  fs::create_directories(data() / "tts-cache" / "tts_3.mp3");
  // A plain open of a pipe for reading waits for a writer, so this entry is the one that could
  // hang the command.
  ASSERT_EQ(::mkfifo((data() / "tts-cache" / "tts_4.mp3").c_str(), 0600), 0);
  // The last four have the form of a clip's name, so they must be refused for what stands in the
  // folder: a link, a directory, a pipe and nothing.
  for (std::string bad : {"../tts_1.mp3", "notes.txt", "tts_.mp3", "tts_1_.mp3", "tts_1.mp3/..", "/etc/passwd",
                          "tts_1\0.mp3", "tts_2.mp3", "tts_3.mp3", "tts_4.mp3", "tts_9.mp3"})
    refused(bad);
  // A clip that is not one is named, with the reason.
  const fs::path cache = data() / "tts-cache";
  // The numbers are Linux errno values. 40 is ELOOP, which open gives for a link when told not to
  // follow it with O_NOFOLLOW.
  for (const auto& [bad, why] : std::vector<std::pair<std::string, std::string>>{
           {"tts_2.mp3", "Too many levels of symbolic links (os error 40)"},
           {"tts_3.mp3", "Is a directory (os error 21)"},
           {"tts_4.mp3", "it is a named pipe, not a regular file"},
           {"tts_9.mp3", "No such file or directory (os error 2)"}})
    EXPECT_EQ(refused(bad), "Failed to read audio: " + (cache / bad).string() + ": " + why);

  // The cache folder replaced by a link to another folder holding a clip: not followed.
  fs::rename(data() / "tts-cache", data() / "elsewhere");
  fs::create_directory_symlink(data() / "elsewhere", data() / "tts-cache");
  // The clip can be reached through the link, so the refusal that follows is due to the link and
  // not to a missing file.
  ASSERT_TRUE(fs::exists(data() / "tts-cache" / name));
  refused(name);
}

TEST_F(CloudSpeech, CloneUploadsEverySampleAsOneMultipartFormAndAnnouncesTheVoice) {
  serve([](const HttpRequest&) { return HttpResponse{200, "{\"voice_id\":\"v-42\",\"requires_verification\":false}"}; });
  write(samples() / "one.wav", std::string("RIFF\x00\x01", 6));
  // A quote, CR and LF in a file name would break out of the quoted filename in the part's header
  // if sent as they are.
  write(samples() / "t\"w\r\no.wav", "RIFF2");
  // The extension is matched by case, so .WAV is left out just as .mp3 is.
  write(samples() / "skip.WAV", "no");
  write(samples() / "skip.mp3", "no");

  auto text = text_of(orlo::voice::cmd_tts_clone_voice, "tts_clone_voice", {{"apiKey", "sk"}, {"voiceName", "ORLO - My Voice"}});
  // Only the id and the name are passed on; requires_verification from the service's answer is
  // dropped.
  EXPECT_EQ(text, "{\"voice_id\":\"v-42\",\"name\":\"ORLO - My Voice\"}");
  // Waiting first makes sure there is an event to read at index 0.
  ASSERT_TRUE(events_->wait_for("tts-event"));
  EXPECT_EQ(events_->named("tts-event")[0], (json{{"type", "voice_cloned"}, {"voice_id", "v-42"}, {"name", "ORLO - My Voice"}}));

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/voices/add");
  EXPECT_EQ(reqs[0].headers["xi-api-key"], "sk");
  const std::string& type = reqs[0].headers["content-type"];
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
  // Four groups of 16 characters and three dashes: 4 * 16 + 3 = 67.
  EXPECT_EQ(boundary.size(), 67u);
  auto parts = parse_multipart(reqs[0].body, boundary);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"name\"");
  EXPECT_EQ(parts[0].content, "ORLO - My Voice");
  // Keyed by file name because the order in which a folder lists its files is not fixed.
  std::map<std::string, std::string> files;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& h = parts[i].headers;
    // 10 is the length of filename=" with its opening quote. The next quote ends the name, which
    // holds because a quote inside it is sent as %22.
    auto start = h.find("filename=\"") + 10;
    files[h.substr(start, h.find('"', start) - start)] = parts[i].content;
    EXPECT_TRUE(h.starts_with("Content-Disposition: form-data; name=\"files\"; filename=\"")) << h;
    EXPECT_TRUE(h.ends_with("\"\r\nContent-Type: audio/wav")) << h;
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"one.wav", std::string("RIFF\x00\x01", 6)},
                                                         {"t%22w%0D%0Ao.wav", "RIFF2"}}));
}

TEST_F(CloudSpeech, CloneFailures) {
  // Without a sample nothing is sent.
  serve([](const HttpRequest&) { return HttpResponse{200, "{\"voice_id\":\"v\"}"}; });
  auto none = call(orlo::voice::cmd_tts_clone_voice, "tts_clone_voice", {{"apiKey", "k"}, {"voiceName", "n"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No voice samples found. Record samples first.");
  // A folder with only an upper-case .WAV counts as having no samples.
  write(samples() / "upper.WAV", "x");
  none = call(orlo::voice::cmd_tts_clone_voice, "tts_clone_voice", {{"apiKey", "k"}, {"voiceName", "n"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No voice samples found. Record samples first.");
  EXPECT_TRUE(server_->requests().empty());

  // With one real sample in place, the cases below get as far as the service's answer.
  write(samples() / "a.wav", "x");
  // A voice_id counts only as a string inside an object, so a number, a missing key and an array
  // holding the word all give the same error. In "not json" the n could begin null, so the fault
  // is found at byte 2, the o.
  struct Case {
    HttpResponse answer;
    std::string expected_prefix;
  } cases[] = {
      {{200, "{\"voice_id\":5}"}, "No voice_id in response"},
      {{200, "{}"}, "No voice_id in response"},
      {{200, "[\"voice_id\"]"}, "No voice_id in response"},
      {{200, "not json"}, "The service's answer could not be read (details: not valid JSON (at byte 2): `not json`)"},
      {{400, "{\"detail\":\"too short\"}"}, "ElevenLabs clone error (400 Bad Request): {\"detail\":\"too short\"}"},
  };
  for (const auto& c : cases) {
    serve([&](const HttpRequest&) { return c.answer; });
    auto r = call(orlo::voice::cmd_tts_clone_voice, "tts_clone_voice", {{"apiKey", "k"}, {"voiceName", "n"}});
    ASSERT_FALSE(r) << c.expected_prefix;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
  }
  // Checked after all the cases: a failed clone must not announce a voice.
  EXPECT_EQ(events_->count("tts-event"), 0u);
}

TEST(CloudSpeechForm, BoundariesAreFreshFourHexGroups) {
  auto a = orlo::voice::random_boundary();
  auto b = orlo::voice::random_boundary();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 67u);
  // The dashes stand after each of the first three groups, at 16, 16 + 17 = 33 and 33 + 17 = 50.
  // The other characters must be lower-case hex digits, and they are cast to unsigned char because
  // the ctype functions are undefined for negative values.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 16 || i == 33 || i == 50)
      EXPECT_EQ(a[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::isupper(static_cast<unsigned char>(a[i]))) << a;
  }
}

}  // namespace
