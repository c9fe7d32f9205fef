/*
 * Checks how controller-profile JSON is read and written, layer by layer. readProfileJson() bounds
 * and parses the text, parseControllerProfiles() applies the schema and builds the profiles, and
 * readControllerProfileFile() adds the checks on the file itself and puts its path into the error.
 * Validation, serialising and writing are tested on the way back. Error texts are compared word
 * for word in nearly every case, so rewording one in the program means changing it here too. The
 * disk tests each work in a temporary folder.
 */
#include "controller/ControllerProfileFile.h"
#include "controller/ProfileJson.h"
#include "tests/support/HashCollisions.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;
using domain::ControllerActionBinding;
using domain::ControllerProfile;

// The schema wants exactly 128 pad arrays, so even the smallest valid profile carries them all.
std::string emptyPads() {
  std::string pads = "[";
  for (int i = 0; i < 128; ++i)
    pads += i == 0 ? "[]" : ",[]";
  return pads + "]";
}

// A one-profile document whose profile object and root are given as text.
std::string document(const std::string& profile, const std::string& selected = "0") {
  // The index is text as well, which lets a test write one that is out of range.
  return R"({"schemaVersion":1,"selectedProfile":)" + selected + R"(,"profiles":[)" + profile + "]}";
}

// `extra` is inserted after the pads and must begin with its own comma. The version and the pads
// are text, so either can be made invalid.
std::string profileText(const std::string& extra = "", const std::string& schema = "1",
                        const std::string& pads = emptyPads()) {
  return R"({"schemaVersion":)" + schema + R"(,"name":"Pad kit","pads":)" + pads + extra + "}";
}

// `list` is put in unchecked, so a pad can also be something other than an array.
std::string padsWith(int pad, const std::string& list) {
  std::string pads = "[";
  for (int i = 0; i < 128; ++i) {
    if (i > 0)
      pads += ",";
    pads += i == pad ? list : "[]";
  }
  return pads + "]";
}

// Returns an empty string when the text is accepted, so one table can hold good and bad input. The
// byte count is passed along because the text need not end at its first null byte.
std::string errorOf(const std::string& text) {
  const auto result = parseControllerProfiles(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
  return result ? std::string() : result.error();
}

// An empty error means that the text is accepted. Cases come in pairs on either side of a limit,
// so moving a limit by one breaks exactly one of them.
TEST(ProfileJson, BoundsStringsNestingAndNumbers) {
  const std::string s8191(8191, 'a');
  const std::string s8192(8192, 'a');
  // Worked limits: a string may hold 8191 bytes, so 8189 letters plus a two-byte \n pass and 8190
  // plus the same escape don't. Sixteen nested arrays pass, seventeen fail. An exponent may reach
  // 1000, and its leading zeros are not counted. A number's digits are read as one integer without
  // its sign or point, which is why 0.19223372036854775808 is too large and -9223372036854775808
  // is refused although a signed 64-bit value could hold it.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\"" + s8191 + "\"", ""},
      {"\"" + s8192 + "\"", "JSON string exceeds the parsing budget"},
      // An escape counts as the two bytes it takes in the text.
      {"\"" + std::string(8189, 'a') + "\\n\"", ""},
      {"\"" + std::string(8190, 'a') + "\\n\"", "JSON string exceeds the parsing budget"},
      {std::string(16, '[') + std::string(16, ']'), ""},
      {std::string(17, '[') + std::string(17, ']'), "JSON nesting exceeds the parsing budget"},
      {"[01]", "JSON contains a malformed number token"},
      {"[-]", "JSON contains a malformed number token"},
      {"[1.]", "JSON contains a malformed number token"},
      {"[1e]", "JSON contains a malformed number token"},
      {"[1x]", "JSON contains a malformed number token"},
      {"[0, -0, 0.5, 1E+2, 1e-0003]", ""},
      {"[1e1000]", ""},
      {"[1e01000]", ""},
      {"[1e1001]", "JSON exponent exceeds the parsing budget"},
      {"[9223372036854775807]", ""},
      {"[9223372036854775808]", "JSON contains an integer magnitude larger than signed 64-bit parsing supports"},
      {"[-9223372036854775808]", "JSON contains an integer magnitude larger than signed 64-bit parsing supports"},
      {"[0.00009223372036854775807]", ""},
      {"[0.00009223372036854775808]", "JSON contains an integer magnitude larger than signed 64-bit parsing supports"},
      {"[0.19223372036854775808]", "JSON contains an integer magnitude larger than signed 64-bit parsing supports"},
      {"{\"\":1}", "JSON object property names must not be empty"},
      {"{\"a\":\"\"}", ""},
      {"['a']", "JSON strings must use double quotes"},
      {"[1]]", "JSON contains an unmatched closing bracket"},
      {"]", "JSON contains an unmatched closing bracket"},
      {"}", "JSON contains an unmatched closing bracket"},
      {"  ]", "JSON contains an unmatched closing bracket"},
      {"\r\n\t}", "JSON contains an unmatched closing bracket"},
      // The walk meets every byte before the grammar does.
      {"x]", "JSON contains an unmatched closing bracket"},
      {"nul]", "JSON contains an unmatched closing bracket"},
      {"\xEF\xBB\xBF]", "JSON contains an unmatched closing bracket"},
      {"{\"a\":[1]]]", "JSON contains an unmatched closing bracket"},
      {"x{\"\":1}", "JSON object property names must not be empty"},
      {"x 01", "JSON contains a malformed number token"},
      // Whether a closing bracket matches its opening one is the grammar's
      // question, not the depth's.
      {"[}", "Invalid controller-profile JSON: unexpected text at byte 1"},
      {"{\"a\":]", "Invalid controller-profile JSON: unexpected text at byte 5"},
      // Depth counts brackets, not their kinds: the second closes nothing.
      {"{\"a\":]}", "JSON contains an unmatched closing bracket"},
      {"[1,]", "Invalid controller-profile JSON: unexpected text at byte 3"},
      // Numbers and brackets inside strings mean nothing.
      {"[\"01 ]] '\"]", ""},
      {"[\"unclosed", "Invalid controller-profile JSON: unexpected text at byte 10"},
  };
  // The text shown on failure is cut short because some cases are over eight thousand characters
  // long.
  for (const auto& c : cases) {
    const auto read = readProfileJson(c.text);
    EXPECT_EQ(read.error, c.error) << c.text.substr(0, 60);
  }
}

// Three rules beyond the grammar: only white space may follow the document, a name may appear once
// per object, and UTF-16 escapes must form pairs.
TEST(ProfileJson, RefusesWhatJuceWouldLetThrough) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"a\":1} \r\n\t", ""},
      {"{\"a\":1}x", "JSON contains data after the document"},
      {"{\"a\":1}\n]", "JSON contains an unmatched closing bracket"},
      {"{\"a\":1} 7", "JSON contains data after the document"},
      {"{\"a\":1}\"b\"", "JSON contains data after the document"},
      {"{\"a\":1}\n{\"a\":1}", "JSON contains a second document after the first"},
      {"[1][2]", "JSON contains a second document after the first"},
      {"{\"a\":1,\"a\":2}", "JSON object contains the property \"a\" more than once"},
      // The reader decodes names before it compares them.
      {"{\"a\":1,\"\\u0061\":2}", "JSON object contains the property \"a\" more than once"},
      {"{\"\\n\":1,\"\\n\":2}", "JSON object contains a property name more than once"},
      {"{\"a\":{\"a\":1},\"b\":[{\"a\":1},{\"a\":2}]}", ""},
      {"{\"a\":{\"b\":1,\"b\":1}}", "JSON object contains the property \"b\" more than once"},
      // A value equal to a name is no name.
      {"{\"a\":\"a\"}", ""},
      {"[\"\\ud83e\\udd41\"]", ""},
      {"{\"\\ud83e\\udd41\":1,\"\\uD83E\\uDD41\":2}", "JSON object contains a property name more than once"},
      {"[\"\\ud83e\"]", "JSON contains an unpaired UTF-16 surrogate escape"},
      {"[\"\\udd41\\ud83e\"]", "JSON contains an unpaired UTF-16 surrogate escape"},
      {"[\"\\ud83e\\u0041\"]", "JSON contains an unpaired UTF-16 surrogate escape"},
      {"[\"\\ud83e\\ud83e\\udd41\"]", "JSON contains an unpaired UTF-16 surrogate escape"},
      // An escaped backslash before "u" starts no escape.
      {"[\"\\\\ud83e\"]", ""},
  };
  for (const auto& c : cases) {
    const auto read = readProfileJson(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
  }
  // A pair is one character, not two halves; an escaped backslash starts no
  // escape.
  const auto read = readProfileJson(R"(["\ud83e\udd41 \\ud83e", "\u00e9"])");
  // Must hold before the elements are read, and the next check guards the indexing below.
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.value.elements.size(), 2u);
  EXPECT_EQ(read.value.elements[0].text, "\xF0\x9F\xA5\x81 \\ud83e");
  EXPECT_EQ(read.value.elements[1].text, "\xC3\xA9");
}

// Many cases break several rules at once, and the expected text shows which check comes first. A
// profile with only schemaVersion 3 is refused for its version, not for its missing fields, and a
// wrong name is reported before a wrong number of pads.
TEST(ControllerProfileFile, SchemaErrorsInOrder) {
  const std::string p0 = "profiles[0]";
  // The version decides the key set: version 1 must not have sharedBank and version 2 must.
  // Actions run from 0 to 17 and channels from 1 to 16, so 18 and 17 are the first values refused.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[]", "JSON root must be an object"},
      {R"({"schemaVersion":1,"selectedProfile":0})",
       "JSON root must contain exactly schemaVersion, selectedProfile, and profiles"},
      {R"({"schemaVersion":1.0,"selectedProfile":0,"profiles":[]})", "root.schemaVersion must be an integer"},
      {R"({"schemaVersion":2,"selectedProfile":0,"profiles":[]})", "root.schemaVersion is unsupported; expected 1"},
      {R"({"schemaVersion":1,"selectedProfile":"0","profiles":[]})", "root.selectedProfile must be an integer"},
      {R"({"schemaVersion":1,"selectedProfile":-1,"profiles":[]})", "root.selectedProfile must not be negative"},
      {R"({"schemaVersion":1,"selectedProfile":0,"profiles":{}})", "root.profiles must be an array"},
      {R"({"schemaVersion":1,"selectedProfile":0,"profiles":[]})",
       "root.profiles must contain at least one controller profile"},
      {document(profileText(), "1"), "root.selectedProfile must identify an entry in root.profiles"},
      {document("7"), p0 + " must be an object"},
      {document(R"({"schemaVersion":true})"), p0 + ".schemaVersion must be an integer"},
      {document(R"({"schemaVersion":3})"), p0 + ".schemaVersion is unsupported"},
      {document(profileText(R"(,"sharedBank":1)")),
       p0 + " must contain schemaVersion, name, pads, and optional actions"},
      {document(profileText("", "2")),
       p0 + " must contain schemaVersion, name, pads, sharedBank, and optional actions"},
      {document(profileText(R"(,"sharedBank":8)", "2")), p0 + ".sharedBank must be -1 or a bank in [0, 7]"},
      {document(profileText(R"(,"sharedBank":-2)", "2")), p0 + ".sharedBank must be -1 or a bank in [0, 7]"},
      {document(R"({"schemaVersion":1,"name":5,"pads":[]})"), p0 + ".name must be a string"},
      {document(R"({"schemaVersion":1,"name":"","pads":[]})"), p0 + ".name must not be empty"},
      {document(R"({"schemaVersion":1,"name":"a","pads":{}})"), p0 + ".pads must be an array"},
      {document(R"({"schemaVersion":1,"name":"a","pads":[[]]})"), p0 + ".pads must contain exactly 128 pad arrays"},
      {document(profileText("", "1", padsWith(5, "3"))), p0 + ".pads[5] must be an array"},
      {document(profileText("", "1", padsWith(2, "[1,1.5]"))), p0 + ".pads[2][1] must be an integer MIDI note"},
      {document(profileText("", "1", padsWith(127, "[128]"))), p0 + ".pads[127][0] must be in [0, 127]"},
      {document(profileText(R"(,"actions":{})")), p0 + ".actions must be a bounded array"},
      {document(profileText(R"(,"actions":[{"action":0,"kind":0,"channel":1}])")),
       p0 + ".actions entry has invalid fields"},
      {document(profileText(R"(,"actions":[{"action":18,"kind":0,"channel":1,"number":1}])")),
       p0 + ".actions entry has an invalid MIDI signal"},
      {document(profileText(R"(,"actions":[{"action":0,"kind":0,"channel":17,"number":1}])")),
       p0 + ".actions entry has an invalid MIDI signal"},
      {document(profileText(
           R"(,"actions":[{"action":0,"kind":0,"channel":1,"number":1},{"action":0,"kind":0,"channel":1,"number":2}])")),
       p0 + ".actions contains a duplicate action"},
      // Passes the schema; the profile refuses controllers 120 to 127.
      {document(profileText(R"(,"actions":[{"action":1,"kind":1,"channel":1,"number":120}])")),
       "Could not decode controller profiles: Action requires a note or CC 0-119 on MIDI channel 1-16"},
      {"{", "Invalid controller-profile JSON: "},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf(c.text);
    // An expected text ending in a colon and a space is only a prefix; what follows it is left
    // open.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    else
      EXPECT_EQ(error, c.error) << c.text.substr(0, 120);
  }
}

TEST(ControllerProfileFile, ReadsNotesSharedBankAndActions) {
  const auto text = document(profileText(
      R"(,"sharedBank":-1,"actions":[{"action":10,"kind":1,"channel":2,"number":119},{"action":14,"kind":1,"channel":1,"number":20}])",
      "2", padsWith(3, "[64, 60, 64]")));
  const auto result = parseControllerProfiles(text);
  // The message is streamed only on failure, so error() is not called on a good result.
  ASSERT_TRUE(result) << result.error();
  const ControllerProfile& profile = result.value().profiles.at(0);
  EXPECT_EQ(profile.schemaVersion(), 2u);
  // The file lists 64, 60, 64: duplicates are dropped and the notes sorted.
  EXPECT_EQ(profile.padNotes(3), (std::vector<std::uint8_t>{60, 64}));
  // -1 in the file means that no bank is shared, not a bank number.
  EXPECT_FALSE(profile.sharedBank());
  // Action 10 in the file is stopAllSounds; the binding reads kind, channel, number and present.
  EXPECT_EQ(profile.actionBinding(ControllerAction::stopAllSounds), (ControllerActionBinding{1, 2, 119, true}));
  EXPECT_TRUE(profile.actionBinding(ControllerAction::moveStart).present);

  // -1 is never written: the profile goes back as schema 1 without the key.
  const auto written = serialiseProfileCollection(result.value());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written.value().find("sharedBank"), std::string::npos);
  // Reading the new text gives an equal collection, so leaving the key out and writing -1 mean the
  // same thing.
  EXPECT_EQ(parseControllerProfiles(juce::String(written.value())).value(), result.value());
}

// Puts the edges into one valid collection: the first and last pad, notes given out of order, a
// name outside ASCII, the highest channel and controller number, one profile with a shared bank
// and one without. The second profile is selected, so an index lost on the way would show.
ControllerProfileCollection richCollection() {
  ControllerProfileCollection collection;
  ControllerProfile first("Drums \xC3\xA9", 2);
  first.setPadNotes(0, {36});
  first.setPadNotes(127, {127, 0});
  first.setSharedBank(3);
  first.bindAction(ControllerAction::nextBank, {0, 10, 61, true});
  first.bindAction(ControllerAction::moveEndFast, {1, 16, 119, true});
  collection.profiles.push_back(first);
  collection.profiles.emplace_back("Plain", 2);
  collection.selectedProfile = 1;
  return collection;
}

TEST(ControllerProfileFile, WritesExactLayoutWithNewlines) {
  ControllerProfileCollection collection;
  ControllerProfile profile("A", 2);
  // Given in descending order to show below that the writer emits them sorted.
  profile.setPadNotes(1, {62, 60});
  profile.bindAction(ControllerAction::previousBank, {0, 1, 5, true});
  collection.profiles.push_back(profile);
  const auto text = serialiseProfileCollection(collection);
  ASSERT_TRUE(text) << text.error();
  const std::string& t = text.value();
  // Line feeds only, so the layout doesn't change with the platform.
  EXPECT_EQ(t.find('\r'), std::string::npos);
  EXPECT_NE(t.find('\n'), std::string::npos);
  // Key order of root, profile and action entry.
  const auto at = [&](const char* key) { return t.find(key); };
  // find() gives the first match. With one profile and one action in the collection, the keys of
  // each level can be told apart by position alone.
  EXPECT_LT(at("\"schemaVersion\": 1"), at("\"selectedProfile\": 0"));
  EXPECT_LT(at("\"selectedProfile\""), at("\"profiles\""));
  EXPECT_LT(at("\"name\": \"A\""), at("\"pads\""));
  EXPECT_LT(at("\"pads\""), at("\"actions\""));
  EXPECT_LT(at("\"action\": 0"), at("\"kind\": 0"));
  EXPECT_LT(at("\"kind\""), at("\"channel\": 1"));
  EXPECT_LT(at("\"channel\""), at("\"number\": 5"));
  EXPECT_EQ(t.find("sharedBank"), std::string::npos);
  // Pad 0 is empty and stays on one line. Pad 1 puts each note on a line of its own, indented two
  // spaces further, with 60 before 62.
  EXPECT_NE(t.find("      [],\n        [\n          60,\n          62\n        ],\n"), std::string::npos) << t;
}

// Gives each test its own temporary folder and builds the paths that the error messages are
// expected to contain.
class ControllerProfileFileDisk : public test::TempFolderTest {
protected:
  juce::File file(const std::string& name) const { return juce::File((temp / name).string()); }
  // Goes through juce::File so that the expected path is spelled the way JUCE spells it.
  std::string path(const std::string& name) const { return file(name).getFullPathName().toStdString(); }
  // Like errorOf(), but for a file on disk: an empty string means that it was read.
  std::string readError(const std::string& name) const {
    const auto result = readControllerProfileFile(file(name));
    return result ? std::string() : result.error();
  }
};

TEST_F(ControllerProfileFileDisk, RoundTripsThroughTheFileByteForByte) {
  const auto collection = richCollection();
  // Neither sub nor folder exists yet, so the writer has to create both.
  const auto target = file("sub/folder/controller-profiles-v1.json");
  const auto written = writeControllerProfileFile(target, collection);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(written.error.empty());
  const auto read = readControllerProfileFile(target);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), collection);
  const auto bytes = test::readFile(temp / "sub/folder/controller-profiles-v1.json");
  // Compared with the serialiser's own output, so anything the writer adds or converts would show.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), serialiseProfileCollection(collection).value());
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "sub/folder"), {}), 1);
}

TEST_F(ControllerProfileFileDisk, NamesBeyondTheBasicPlaneRoundTrip) {
  ControllerProfileCollection collection;
  // One character of four UTF-8 bytes, which needs a surrogate pair when escaped, and one of three
  // bytes, which doesn't.
  collection.profiles.emplace_back("Drums \xF0\x9F\xA5\x81 \xE2\x82\xAC", 2);
  const auto target = file("controller-profiles-v1.json");
  ASSERT_TRUE(writeControllerProfileFile(target, collection).ok);
  const auto read = readControllerProfileFile(target);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), collection);

  // A file written before pairs were joined on reading: JUCE's layout with
  // the drum as an escaped pair and CRLF-free lines.
  temp.write("old.json", "{\n  \"schemaVersion\": 1,\n  \"selectedProfile\": 0,\n  \"profiles\": [\n    {\n"
                         "      \"schemaVersion\": 1,\n      \"name\": \"Kit \\ud83e\\udd41\",\n      \"pads\": " +
                             emptyPads() + "\n    }\n  ]\n}");
  const auto old = readControllerProfileFile(file("old.json"));
  ASSERT_TRUE(old) << old.error();
  // The escaped pair comes back as one character with the same four bytes as in the file written
  // above.
  EXPECT_EQ(old.value().profiles.at(0).name(), "Kit \xF0\x9F\xA5\x81");
}

TEST_F(ControllerProfileFileDisk, HostileFilesAreRefusedWithTheirTexts) {
  const std::string good = document(profileText());
  const std::string load = "Could not load controller-profile file '";
  // Each text starts from a valid document and spoils one thing, so the error can have only that
  // cause. lone.json swaps the name for half a surrogate pair.
  const struct {
    const char* name;
    std::string bytes;
    std::string error; // after the prefix and the path
  } cases[] = {
      {"trailing.json", good + "x", "': JSON contains data after the document"},
      {"second.json", good + "\n" + good, "': JSON contains a second document after the first"},
      {"repeated.json", document(R"({"schemaVersion":1,"name":"A","name":"B","pads":)" + emptyPads() + "}"),
       "': JSON object contains the property \"name\" more than once"},
      {"lone.json", document(profileText().replace(profileText().find("Pad kit"), 7, "\\ud83e")),
       "': JSON contains an unpaired UTF-16 surrogate escape"},
  };
  // Goes through the disk to show that the parser's own message is kept, with the file's path in
  // front of it.
  for (const auto& c : cases) {
    temp.write(c.name, c.bytes);
    EXPECT_EQ(readError(c.name), load + path(c.name) + c.error) << c.name;
  }
  // Line breaks after the document are still allowed.
  temp.write("good.json", good + "\n\n");
  EXPECT_EQ(readError("good.json"), "");
}

TEST_F(ControllerProfileFileDisk, AFifoInPlaceOfTheFileFailsAtOnce) {
  // Opening a FIFO for reading normally waits until something opens it for writing, so a reader
  // that opens the path without looking would hang the program.
  const auto fifo = temp / "controller-profiles-v1.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on another thread so that the test can time out. The future's destructor waits for that
  // thread, so a blocked reader has to be released before the test can end.
  auto reading = std::async(std::launch::async, [&] { return readError("controller-profiles-v1.json"); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked reader so the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Records the failure without leaving the function, so the clean-up below still runs.
    ADD_FAILURE() << "the reader waited for a writer";
    reading.wait();
    // The non-blocking open fails when nothing is reading, and then there is no descriptor to
    // close.
    if (writer >= 0)
      ::close(writer);
    return;
  }
  EXPECT_EQ(reading.get(), "Could not open controller-profile file '" + path("controller-profiles-v1.json") +
                               "': it is not a regular file");
  // A link to a regular file still reads.
  temp.write("real.json", document(profileText()));
  // The check for a regular file applies to what the link points to, not to the link itself.
  std::filesystem::create_symlink(temp / "real.json", temp / "link.json");
  EXPECT_EQ(readError("link.json"), "");
}

TEST_F(ControllerProfileFileDisk, SixtyFourProfilesAreTheLimit) {
  ControllerProfileCollection collection;
  for (int i = 0; i < 64; ++i)
    collection.profiles.emplace_back("P" + std::to_string(i), 2);
  // The last valid index for 64 entries.
  collection.selectedProfile = 63;
  ASSERT_TRUE(writeControllerProfileFile(file("p.json"), collection).ok);
  EXPECT_EQ(readControllerProfileFile(file("p.json")).value().profiles.size(), 64u);

  collection.profiles.emplace_back("P64", 2);
  const auto refused = writeControllerProfileFile(file("p.json"), collection);
  EXPECT_FALSE(refused.ok);
  // The writer refuses the 65th profile before it touches the disk, so a collection that could not
  // be read back is never saved.
  EXPECT_EQ(refused.error, "profiles contains too many entries for the JSON representation");
  // The earlier file is untouched.
  EXPECT_EQ(readControllerProfileFile(file("p.json")).value().profiles.size(), 64u);

  // Put together as text, because the writer would refuse to produce 65 profiles.
  std::string many = R"({"schemaVersion":1,"selectedProfile":0,"profiles":[)";
  for (int i = 0; i < 65; ++i)
    many += (i ? "," : "") + profileText();
  EXPECT_EQ(errorOf(many + "]}"), "root.profiles exceeds the collection budget");
}

// The largest file the schema allows: 64 profiles, every pad holding all 128
// notes and every action bound. `extraNote` adds one note to the last list.
std::string largestDocument(bool extraNote) {
  // The notes 0 to 127; the closing bracket is left off so that one more can be appended.
  std::string notes = "[";
  for (int n = 0; n < 128; ++n)
    notes += (n ? "," : "") + std::to_string(n);
  const std::string pad = notes + "]";
  std::string pads = "[";
  // With `extraNote` only the last pad gets 129 entries. The added 0 is a duplicate, so only the
  // count of values grows.
  for (int p = 0; p < 128; ++p)
    pads += (p ? "," : "") + (extraNote && p == 127 ? notes + ",0]" : pad);
  pads += "]";
  std::string actions = "[";
  // All 18 actions, each on the controller with its own number, so no two share a signal.
  for (int a = 0; a < 18; ++a)
    actions += (a ? "," : "") + std::string(R"({"action":)") + std::to_string(a) +
               R"(,"kind":1,"channel":1,"number":)" + std::to_string(a) + "}";
  actions += "]";
  std::string text = R"({"schemaVersion":1,"selectedProfile":0,"profiles":[)";
  // 64 profiles of 128 pads with 128 notes make 1,048,576 notes, which is nearly the whole budget.
  for (int i = 0; i < 64; ++i)
    text += (i ? "," : "") + std::string(R"({"schemaVersion":2,"name":"P)") + std::to_string(i) + R"(","pads":)" +
            pads + R"(,"sharedBank":-1,"actions":)" + actions + "}";
  return text + "]}";
}

// Values and keys are counted, so that many names cost no more than the
// largest valid file; that file itself reads.
TEST_F(ControllerProfileFileDisk, ValueCountBudgetIsTheLargestValidFile) {
  // Checked at both levels: the budget lets the text through, and the schema accepts it too.
  // Adding a field, an action or a profile to the schema therefore means raising maxValues.
  const std::string largest = largestDocument(false);
  EXPECT_EQ(readProfileJson(largest).error, "");
  EXPECT_EQ(errorOf(largest), "");
  const std::string over = largestDocument(true);
  // A single note more is over, so the budget has no slack above the largest valid file.
  EXPECT_EQ(readProfileJson(over).error, "JSON value count exceeds the parsing budget");
  temp.write("over.json", over);
  EXPECT_EQ(readError("over.json"), "Could not load controller-profile file '" + path("over.json") +
                                        "': JSON value count exceeds the parsing budget");

  // Keys count as values: an object of many names meets the same budget.
  std::string names = "{";
  // Each name brings a 0 with it and uses two of the counted values, so half the budget in names
  // just fits.
  for (std::uint64_t k = 0; k < ProfileJson::maxValues / 2; ++k)
    names += (k ? ",\"" : "\"") + std::to_string(k) + "\":0";
  EXPECT_EQ(readProfileJson(names + "}").error, "");
  // One more name and its value cross the limit.
  EXPECT_EQ(readProfileJson(names + ",\"x\":0}").error, "JSON value count exceeds the parsing budget");
}

TEST_F(ControllerProfileFileDisk, FileLevelErrors) {
  temp.write("empty.json", std::string());
  // The length is given because the literal would otherwise end at its null byte.
  temp.write("nul.json", std::string("{\0}", 3));
  // C0 AF is an overlong form of the slash, which valid UTF-8 forbids; a lenient decoder would let
  // it through.
  temp.write("overlong.json", std::string("{\"a\xC0\xAF\":1}"));
  // Fits the schema but not the profile class, so its error carries the prefixes of both the file
  // and the decoding step.
  temp.write("bad.json", document(profileText(R"(,"actions":[{"action":1,"kind":1,"channel":1,"number":120}])")));
  std::filesystem::create_directories(temp / "folder.json");
  EXPECT_EQ(readError("empty.json"), "Controller-profile file '" + path("empty.json") + "' is empty");
  EXPECT_EQ(readError("nul.json"), "Controller-profile file '" + path("nul.json") + "' must contain UTF-8 JSON");
  EXPECT_EQ(readError("overlong.json"),
            "Controller-profile file '" + path("overlong.json") + "' must contain UTF-8 JSON");
  EXPECT_EQ(readError("bad.json"), "Could not load controller-profile file '" + path("bad.json") +
                                       "': Could not decode controller profiles: "
                                       "Action requires a note or CC 0-119 on MIDI channel 1-16");
  // Only the beginning is compared; the reason after the path is left open.
  EXPECT_TRUE(
      readError("missing.json").starts_with("Could not open controller-profile file '" + path("missing.json") + "': "));
  EXPECT_EQ(readError("folder.json"),
            "Could not open controller-profile file '" + path("folder.json") + "': it is a folder, not a file");

  const auto refused = writeControllerProfileFile(file("folder.json"), richCollection());
  EXPECT_FALSE(refused.ok);
  // Writing has its own wording for a folder, different from the one used for reading.
  EXPECT_EQ(refused.error, "Could not save controller profiles: '" + path("folder.json") + "' is a directory");
  // The refused save must not leave a temporary file inside the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(temp / "folder.json"));
}

TEST_F(ControllerProfileFileDisk, SizeBudgetIsSixteenMebibytes) {
  // Padding after a valid document: the size decides, not the content.
  const std::string valid = document(profileText());
  // Fills up with spaces to exactly the limit. White space after the document is valid, so nothing
  // but the size can cause a refusal.
  std::string exact = valid + std::string(controllerProfileFileMaxBytes - valid.size(), ' ');
  temp.write("exact.json", exact);
  EXPECT_EQ(readError("exact.json"), "");
  // One byte past the limit.
  exact.push_back(' ');
  temp.write("over.json", exact);
  EXPECT_EQ(readError("over.json"), "Controller-profile file '" + path("over.json") + "' exceeds the file budget");
}

TEST(ControllerProfileFile, ValidatesBeforeWriting) {
  auto collection = richCollection();
  // The collection has two profiles, so 2 is the first index out of range.
  collection.selectedProfile = 2;
  EXPECT_EQ(validateProfileCollection(collection).value_or(""), "selectedProfile must identify an entry in profiles");
  EXPECT_EQ(validateProfileCollection({}).value_or(""), "profiles must contain at least one controller profile");
  // Made valid again, so that the checks below can fail only on the name.
  collection.selectedProfile = 0;
  // One byte over the limit; 1024 is accepted at the end of the test.
  collection.profiles[1].rename(std::string(1025, 'n'));
  EXPECT_EQ(validateProfileCollection(collection).value_or(""), "profiles[1].name is too large");
  // The explicit length keeps the null byte inside the name.
  collection.profiles[1].rename(std::string("a\0b", 3));
  EXPECT_EQ(validateProfileCollection(collection).value_or(""), "profiles[1].name must not contain a null character");
  // The byte FF never occurs in UTF-8.
  collection.profiles[1].rename("\xFF");
  EXPECT_EQ(validateProfileCollection(collection).value_or(""), "profiles[1].name must be valid UTF-8");
  collection.profiles[1].rename(std::string(1024, 'n'));
  // No value means that no error was found.
  EXPECT_FALSE(validateProfileCollection(collection));
}

// Repeated names are found without a hash table, so names chosen to share
// one std::hash value cost what as many other names cost.
TEST(ProfileJson, CollidingNamesCostWhatOtherNamesCost) {
  // Enough names to expose a quadratic search: comparing every pair would take about five billion
  // comparisons.
  const std::size_t count = 100000;
  const auto colliding = test::collidingNames(count);
  // Confirms on a sample that the names really do collide under this library's std::hash; without
  // that the timing would prove nothing.
  ASSERT_EQ(std::hash<std::string>{}(colliding[0]), std::hash<std::string>{}(colliding[count - 1]));
  std::vector<std::string> random;
  for (std::size_t k = 0; k < count; ++k)
    random.push_back(colliding[k].substr(0, 8) + std::to_string(10000000 + k));
  const std::string collidingText = test::objectOfNames(colliding);
  const std::string randomText = test::objectOfNames(random);
  const auto secondsOf = [](const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    const auto parsed = parseControllerProfiles(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    // The text is refused for its fields, a check made after the JSON has been read. Both timings
    // therefore include the search for repeated names over the whole object.
    EXPECT_EQ(parsed.error(), "JSON root must contain exactly schemaVersion, selectedProfile, and profiles");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double randomSeconds = secondsOf(randomText);
  const double collidingSeconds = secondsOf(collidingText);
  // A ratio and not a fixed time, so the speed of the machine hardly matters. The factor of 3 and
  // the extra 0.05 s absorb noise, while a quadratic search would go far beyond them.
  EXPECT_LT(collidingSeconds, 3 * randomSeconds + 0.05);
}

} // namespace
} // namespace sorvane::prototype
