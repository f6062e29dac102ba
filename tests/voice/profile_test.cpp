// The voice profile's commands on a real data directory. Recording, playback and the
// voiceprint need the voice tool, which Linux does not have: they answer the platform
// message once their own checks have passed.
#include <gtest/gtest.h>

#include <regex>

#include "voice/profile_paths.hpp"
#include "voice_fixture.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace voice = orlo::voice;

namespace {

using VoiceProfile = orlo::testing::VoiceTest;

// Setting up the fixture creates the profile folder but not the samples folder, so the folder
// found after the first call was made by the listing itself.
TEST_F(VoiceProfile, ListingTakesExactlyTheWavFilesAndCreatesTheFolder) {
  auto empty = call(voice::cmd_voice_list_samples, "voice_list_samples");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json::array());
  EXPECT_TRUE(fs::is_directory(samples()));

  write(samples() / "a.wav", "x");
  // The suffix match is case-sensitive and applies to the end of the name, so this file and the
  // next two entries must stay out of the list.
  write(samples() / "b.WAV", "x");
  write(samples() / "c.wav.bak", "x");
  fs::create_directories(samples() / "d.wav.dir");
  // The whole text is matched, so one extra entry would fail the test. The file holds a single
  // byte, so the 5.0 seconds cannot have come from its audio. The time may have no fraction or one
  // of 3, 6 or 9 digits. The text needs a variable of its own because `regex_match` takes no
  // temporary string together with an `smatch`.
  auto text = text_of(voice::cmd_voice_list_samples, "voice_list_samples");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(R"re(\[\{"id":"a","filename":"a.wav","duration_secs":5.0,"created_at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"\}\])re")))
      << text;
}

// Both conditions are needed: one sample with a voiceprint is not enrolled, nor are two samples
// without one.
TEST_F(VoiceProfile, StatusCountsSamplesAndNeedsTwoAndAVoiceprintToBeEnrolled) {
  struct Case {
    int samples;
    bool voiceprint;
    bool enrolled;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, false}, {2, true, true}, {3, true, true}};
  for (const auto& c : cases) {
    // Each row starts from nothing. In the first row no file is written afterwards, so the status
    // must also answer when the profile folder is missing.
    fs::remove_all(profile());
    for (int i = 0; i < c.samples; ++i) write(samples() / ("s" + std::to_string(i) + ".wav"), "x");
    // This is the JSON voiceprint, not the voiceprint.bin from which the speaker embedding is
    // loaded; an empty object is enough, as its presence is what counts.
    if (c.voiceprint) write(profile() / "voiceprint.json", "{}");
    auto status = call(voice::cmd_voice_get_status, "voice_get_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["enrolled"], c.enrolled) << c.samples << c.voiceprint;
    EXPECT_EQ((*status)["voiceprint_exists"], c.voiceprint);
    EXPECT_EQ((*status)["sample_count"], c.samples);
    EXPECT_EQ((*status)["samples"].size(), static_cast<std::size_t>(c.samples));
  }
  // Relies on the last row having left three samples and a voiceprint on disk.
  EXPECT_TRUE(text_of(voice::cmd_voice_get_status, "voice_get_status").starts_with("{\"enrolled\":true,\"sample_count\":3,\"samples\":[{\"id\":"));
}

// A refused id looks just like an absent sample: deleting answers null and playing says "Sample
// not found". The last two ids are there for their length: 300 bytes exceed the usual 255-byte
// limit for a file name on Linux, and 5000 slashes exceed the path limit of 4096, so file calls on
// them can fail with an error other than "not found".
TEST_F(VoiceProfile, SampleIdsNameOnlyFilesInsideTheSamplesFolder) {
  write(samples() / "keep.wav", "x");
  // With ".wav" added, the id "../outside" would lead to this file, so it has to exist for the
  // check that it survives to mean anything.
  write(profile() / "outside.wav", "x");  // ../outside from the samples folder
  // A legal name on Linux, and the file is really there, so "c:d" is refused for its form and not
  // because nothing was found.
  write(samples() / "c:d.wav", "x");
  for (const std::string& id : std::vector<std::string>{"../outside", "..", ".", "", "sub/keep", "..\\outside", "c:d", "/etc/passwd",
                               std::string("keep\0/../x", 10), std::string(300, 'n'), std::string(5000, '/')}) {
    auto deleted = call(voice::cmd_voice_delete_sample, "voice_delete_sample", {{"sampleId", id}});
    ASSERT_TRUE(deleted) << id;
    EXPECT_EQ(*deleted, nullptr);
    auto played = call(voice::cmd_voice_play_sample, "voice_play_sample", {{"sampleId", id}});
    ASSERT_FALSE(played) << id;
    EXPECT_EQ(played.error(), "Sample not found") << id;
  }
  EXPECT_TRUE(fs::exists(profile() / "outside.wav"));
  EXPECT_TRUE(fs::exists(samples() / "c:d.wav"));
  // A link in the folder that leads out: removing the sample removes the link, never its target.
  fs::create_symlink(profile() / "outside.wav", samples() / "link-out.wav");
  ASSERT_TRUE(call(voice::cmd_voice_delete_sample, "voice_delete_sample", {{"sampleId", "link-out"}}));
  EXPECT_TRUE(fs::exists(profile() / "outside.wav"));
  EXPECT_TRUE(fs::exists(samples() / "keep.wav"));

  // The id is valid and the file exists, so playing gets past the lookup and stops only at the
  // missing voice tool.
  auto played = call(voice::cmd_voice_play_sample, "voice_play_sample", {{"sampleId", "keep"}});
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), voice::kPlatformMessage);
  ASSERT_TRUE(call(voice::cmd_voice_delete_sample, "voice_delete_sample", {{"sampleId", "keep"}}));
  EXPECT_FALSE(fs::exists(samples() / "keep.wav"));
  // Deleting it again is no error.
  EXPECT_TRUE(call(voice::cmd_voice_delete_sample, "voice_delete_sample", {{"sampleId", "keep"}}));
}

TEST_F(VoiceProfile, ToolCommandsCheckTheirOwnConditionsFirstThenAnswerThePlatformMessage) {
  auto recorded = call(voice::cmd_voice_record_sample, "voice_record_sample", {{"duration", 5}});
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), voice::kPlatformMessage);
  // Must be checked before the writes below, which create the folder. Recording has to give its
  // platform answer before it touches the disk.
  EXPECT_FALSE(fs::exists(samples()));  // nothing created

  // Stopping when nothing is being recorded is a success and does not give the platform message.
  auto stopped = call(voice::cmd_voice_stop_recording, "voice_stop_recording");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, nullptr);

  write(samples() / "one.wav", "x");
  // With one sample the count is what fails, so the user learns of the missing sample before the
  // missing tool. The second sample below moves the same call on to the platform message.
  auto vp = call(voice::cmd_voice_create_voiceprint, "voice_create_voiceprint");
  ASSERT_FALSE(vp);
  EXPECT_EQ(vp.error(), "Need at least 2 voice samples to create a voiceprint");
  write(samples() / "two.wav", "x");
  vp = call(voice::cmd_voice_create_voiceprint, "voice_create_voiceprint");
  ASSERT_FALSE(vp);
  EXPECT_EQ(vp.error(), voice::kPlatformMessage);

  // The string "5" is not converted to a number, and the argument error comes before the platform
  // message.
  auto wrong = call(voice::cmd_voice_record_sample, "voice_record_sample", {{"duration", "5"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `duration` for command `voice_record_sample`")) << wrong.error();
}

TEST_F(VoiceProfile, ClearingRemovesTheProfileAndTheEnrolledSpeaker) {
  const unsigned char two_floats[8] = {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40};
  // The length of 8 is passed explicitly because the bytes include zeros, at which a plain C
  // string would end.
  write(profile() / "voiceprint.bin", std::string(reinterpret_cast<const char*>(two_floats), 8));
  write(samples() / "a.wav", "x");
  write(profile() / "last_audio.raw", "x");
  // The fixture loaded its embedding before the file was written, so a new application on the same
  // directory is needed. The states are registered again by hand, and the load must follow the
  // write above.
  app_ = orlo::testing::make_test_app(dir_);  // a fresh start loads the embedding
  app_->manage(std::make_shared<voice::VoiceProfileState>());
  app_->manage(voice::load_speaker_embedding(*app_));
  ASSERT_EQ((*call(voice::cmd_speaker_id_status, "speaker_id_status"))["enrolled"], true);

  auto cleared = call(voice::cmd_voice_clear_profile, "voice_clear_profile");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, nullptr);
  EXPECT_FALSE(fs::exists(profile()));
  // Deleting the files is not enough: the embedding is also held in memory, and the status would
  // go on reporting an enrolled speaker until the next start.
  EXPECT_EQ((*call(voice::cmd_speaker_id_status, "speaker_id_status"))["enrolled"], false);
  // The next command makes the folders again, empty.
  EXPECT_EQ(*call(voice::cmd_voice_list_samples, "voice_list_samples"), json::array());
}

}  // namespace
