/*
 * Converts the set of controller profiles to and from JSON and keeps it in one file. Loading takes
 * the bytes through size, null and UTF-8 checks, then the JSON reader, the structural readers and
 * validateProfileCollection. Saving validates first, serialises, and replaces the target through a
 * temporary file. The functions that handle whole texts and files turn exceptions into error
 * texts, while the node readers beneath them may throw. Reader and writer must agree on the exact
 * set of members, since the reader refuses extra or absent ones.
 */
#include "controller/ControllerProfileFile.h"

#include "controller/ProfileJson.h"
#include "decoding/RegularFileStream.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace sorvane::prototype {

namespace {

using CollectionResult = state::StateResult<ControllerProfileCollection>;
using ProfileResult = state::StateResult<domain::ControllerProfile>;

std::string indexed(std::uint64_t index) {
  return "profiles[" + std::to_string(index) + "]";
}

std::string utf8(const juce::String& text) {
  return text.toStdString();
}

std::string pathOf(const juce::File& file) {
  return utf8(file.getFullPathName());
}

// Why a file did not open: the stream's own reason, or what stands at the
// name when the stream refused it before opening.
std::string openFailure(const juce::File& file, const juce::FileInputStream& in) {
  // stat follows links, so a link to a folder is reported as a folder. When nothing stands at the
  // name, or a regular file does, the stream's own reason is used.
  struct stat status {};
  if (::stat(file.getFullPathName().toRawUTF8(), &status) == 0 && !S_ISREG(status.st_mode))
    return S_ISDIR(status.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
  const auto reason = in.getStatus().getErrorMessage();
  return reason.isNotEmpty() ? utf8(reason) : "the file could not be opened";
}

// A missing key yields one shared default node, so callers can go straight to the type test
// without a null check. The reference is to that static node or into the object, which must
// outlive it.
const JsonNode& memberOf(const JsonNode& object, std::string_view key) {
  static const JsonNode absent;
  const JsonNode* value = object.find(key);
  return value != nullptr ? *value : absent;
}

// Returns the first error, or none once all entries are bound. After an error the profile may be
// partly bound, and the caller drops it.
std::optional<std::string> readActions(const JsonNode& actions, std::uint64_t index,
                                       domain::ControllerProfile& profile) {
  const std::string p = indexed(index);
  if (!actions.isArray() || actions.elements.size() > domain::controllerActionCount)
    return p + ".actions must be a bounded array";
  std::set<std::int64_t> seen;
  for (const auto& entry : actions.elements) {
    if (!entry.hasExactlyMembers({"action", "kind", "channel", "number"}))
      return p + ".actions entry has invalid fields";
    const auto action = memberOf(entry, "action").integer();
    const auto kind = memberOf(entry, "kind").integer();
    const auto channel = memberOf(entry, "channel").integer();
    const auto number = memberOf(entry, "number").integer();
    // Ranges are tested on the wide integers, before the casts to one byte; channel 257 would
    // otherwise turn into a valid 1. Channels count from 1, as signalWord expects, and kind 1 is a
    // controller.
    if (!action || !kind || !channel || !number || *action < 0 || *action > 17 || *kind < 0 || *kind > 1 ||
        *channel < 1 || *channel > 16 || *number < 0 || *number > 127)
      return p + ".actions entry has an invalid MIDI signal";
    // Refused, so that the order of the entries never decides which binding holds.
    if (!seen.insert(*action).second)
      return p + ".actions contains a duplicate action";
    domain::ControllerActionBinding binding;
    binding.kind = static_cast<std::uint8_t>(*kind);
    binding.channel = static_cast<std::uint8_t>(*channel);
    binding.number = static_cast<std::uint8_t>(*number);
    binding.present = true;
    // The profile refuses what no action may hold; its exception ends the parse.
    profile.bindAction(static_cast<domain::ControllerAction>(*action), binding);
  }
  return std::nullopt;
}

} // namespace

// Indices count from 0: index 2 with the field name gives profiles[2].name.
std::string profileFieldPath(std::uint64_t index, const std::string& field) {
  return indexed(index) + "." + field;
}

// For index 0, pad 5 and position 1 the result is profiles[0].pads[5][1], the second note of that
// pad.
std::string padNotePath(std::uint64_t index, std::size_t pad, std::size_t position) {
  return indexed(index) + "." + "pads[" + std::to_string(pad) + "][" + std::to_string(position) + "]";
}

// Reads one profile and stops at the first error, naming its place by index. Either schema ends up
// as a schema 2 profile in memory, a schema 1 profile simply having no shared bank. It may throw,
// since the profile can refuse a binding; parseControllerProfiles catches that.
ProfileResult readControllerProfile(const JsonNode& value, std::uint64_t index) {
  const std::string p = indexed(index);
  if (!value.isObject())
    return ProfileResult::failure(p + " must be an object");
  const auto schema = memberOf(value, "schemaVersion").integer();
  if (!schema)
    return ProfileResult::failure(p + ".schemaVersion must be an integer");
  if (*schema != 1 && *schema != 2)
    return ProfileResult::failure(p + ".schemaVersion is unsupported");
  const JsonNode* actions = value.find("actions");
  std::optional<unsigned> sharedBank;
  // The exact member sets tie sharedBank to the schema: in schema 1 its presence is an error, in
  // schema 2 its absence is. An unknown key fails in both.
  if (*schema == 1) {
    const bool exact = actions != nullptr ? value.hasExactlyMembers({"schemaVersion", "name", "pads", "actions"})
                                          : value.hasExactlyMembers({"schemaVersion", "name", "pads"});
    if (!exact)
      return ProfileResult::failure(p + " must contain schemaVersion, name, pads, and optional actions");
  } else {
    const bool exact = actions != nullptr
                           ? value.hasExactlyMembers({"schemaVersion", "name", "pads", "sharedBank", "actions"})
                           : value.hasExactlyMembers({"schemaVersion", "name", "pads", "sharedBank"});
    if (!exact)
      return ProfileResult::failure(p + " must contain schemaVersion, name, pads, sharedBank, and optional actions");
    // -1 leaves the profile without a shared bank, while 0 to 7 select one. A profile read with -1
    // is written back as schema 1, without this member.
    const auto bank = memberOf(value, "sharedBank").integer();
    if (!bank || *bank < -1 || *bank > 7)
      return ProfileResult::failure(p + ".sharedBank must be -1 or a bank in [0, 7]");
    if (*bank >= 0)
      sharedBank = static_cast<unsigned>(*bank);
  }
  const JsonNode& name = memberOf(value, "name");
  if (!name.isString())
    return ProfileResult::failure(p + ".name must be a string");
  if (name.text.empty())
    return ProfileResult::failure(p + ".name must not be empty");
  const JsonNode& pads = memberOf(value, "pads");
  if (!pads.isArray())
    return ProfileResult::failure(p + ".pads must be an array");
  // A pad is identified only by its place in the list, so each one needs an entry, an empty array
  // if it has no notes.
  if (pads.elements.size() != domain::ControllerProfile::padCount)
    return ProfileResult::failure(p + ".pads must contain exactly 128 pad arrays");

  domain::ControllerProfile profile(name.text, 2);
  profile.setSharedBank(sharedBank);
  std::vector<unsigned> notes;
  for (std::size_t pad = 0; pad < domain::ControllerProfile::padCount; ++pad) {
    const JsonNode& list = pads.elements[pad];
    const std::string padPath = indexed(index) + "." + "pads[" + std::to_string(pad) + "]";
    if (!list.isArray())
      return ProfileResult::failure(padPath + " must be an array");
    if (list.elements.size() > 128)
      return ProfileResult::failure(padPath + " contains more than 128 notes");
    // The buffer is shared by all pads; without this, pad 1 would also receive the notes of pad 0.
    notes.clear();
    for (std::size_t k = 0; k < list.elements.size(); ++k) {
      const auto note = list.elements[k].integer();
      const auto where = padNotePath(index, pad, k);
      if (!note)
        return ProfileResult::failure(where + " must be an integer MIDI note");
      if (*note < 0 || *note > 127)
        return ProfileResult::failure(where + " must be in [0, 127]");
      notes.push_back(static_cast<unsigned>(*note));
    }
    profile.setPadNotes(pad, notes);
  }
  if (actions != nullptr)
    if (auto error = readActions(*actions, index, profile))
      return ProfileResult::failure(*error);
  return ProfileResult::success(std::move(profile));
}

// The root is checked in full before a profile is read, so the limit on their number applies
// before that work starts. One bad profile fails the whole collection, and nothing partial is
// returned.
CollectionResult readProfileCollection(const JsonNode& root) {
  if (!root.isObject())
    return CollectionResult::failure("JSON root must be an object");
  if (!root.hasExactlyMembers({"schemaVersion", "selectedProfile", "profiles"}))
    return CollectionResult::failure("JSON root must contain exactly schemaVersion, selectedProfile, and profiles");
  const auto schema = memberOf(root, "schemaVersion").integer();
  if (!schema)
    return CollectionResult::failure("root.schemaVersion must be an integer");
  if (*schema != 1)
    return CollectionResult::failure("root.schemaVersion is unsupported; expected 1");
  const auto selected = memberOf(root, "selectedProfile").integer();
  if (!selected)
    return CollectionResult::failure("root.selectedProfile must be an integer");
  // Tested before the cast below, where -1 would become a huge unsigned index.
  if (*selected < 0)
    return CollectionResult::failure("root.selectedProfile must not be negative");
  const JsonNode& profiles = memberOf(root, "profiles");
  if (!profiles.isArray())
    return CollectionResult::failure("root.profiles must be an array");
  if (profiles.elements.empty())
    return CollectionResult::failure("root.profiles must contain at least one controller profile");
  if (profiles.elements.size() > controllerProfileCollectionMax)
    return CollectionResult::failure("root.profiles exceeds the collection budget");
  if (static_cast<std::uint64_t>(*selected) >= profiles.elements.size())
    return CollectionResult::failure("root.selectedProfile must identify an entry in root.profiles");

  ControllerProfileCollection collection;
  collection.selectedProfile = static_cast<std::uint64_t>(*selected);
  for (std::size_t i = 0; i < profiles.elements.size(); ++i) {
    auto profile = readControllerProfile(profiles.elements[i], i);
    if (!profile)
      return CollectionResult::failure(profile.error());
    collection.profiles.push_back(std::move(profile).value());
  }
  // The structural readers test a name only for its type and for being empty. Length, null
  // characters and encoding are checked here, by the same rules the writer applies.
  if (auto error = validateProfileCollection(collection))
    return CollectionResult::failure(*error);
  return CollectionResult::success(std::move(collection));
}

// Returns the first broken rule, or none. Loading and saving both pass through it, so a collection
// that breaks one of these rules is neither accepted nor written.
std::optional<std::string> validateProfileCollection(const ControllerProfileCollection& collection) {
  if (collection.profiles.empty())
    return "profiles must contain at least one controller profile";
  if (collection.selectedProfile >= collection.profiles.size())
    return "selectedProfile must identify an entry in profiles";
  if (collection.profiles.size() > controllerProfileCollectionMax)
    return "profiles contains too many entries for the JSON representation";
  for (std::size_t i = 0; i < collection.profiles.size(); ++i) {
    const auto& profile = collection.profiles[i];
    const std::string& name = profile.name();
    if (profile.schemaVersion() != 2)
      return profileFieldPath(i, "schemaVersion") + " must use the current profile schema";
    if (name.empty())
      return profileFieldPath(i, "name") + " must not be empty";
    // The limit counts bytes, not characters: ten letters of two bytes each count as 20.
    if (name.size() > controllerProfileNameMaxBytes)
      return profileFieldPath(i, "name") + " is too large";
    // A null character is valid UTF-8 and so needs its own test. A juce::String ends at it, and
    // the name would be cut short when written.
    if (name.find('\0') != std::string::npos)
      return profileFieldPath(i, "name") + " must not contain a null character";
    if (!platform::isValidUtf8(name.data(), name.size()))
      return profileFieldPath(i, "name") + " must be valid UTF-8";
  }
  return std::nullopt;
}

// Exceptions, a refused binding among them, become failures, so callers need only test the result.
// The budget is measured on the UTF-8 bytes, not on the characters of the string.
CollectionResult parseControllerProfiles(const juce::String& text) {
  try {
    const std::string bytes = utf8(text);
    if (bytes.size() > controllerProfileFileMaxBytes)
      return CollectionResult::failure("Controller-profile JSON exceeds the file budget");
    const auto read = readProfileJson(bytes);
    if (!read.error.empty())
      return CollectionResult::failure(read.error);
    return readProfileCollection(read.value);
  } catch (const std::exception& error) {
    return CollectionResult::failure(std::string("Could not decode controller profiles: ") + error.what());
  } catch (...) {
    return CollectionResult::failure("Could not decode controller profiles: unknown error");
  }
}

// A missing or empty file is a failure too, not an empty collection.
CollectionResult readControllerProfileFile(const juce::File& file) {
  const std::string path = pathOf(file);
  const std::string loadPrefix = "Could not load controller-profile file '" + path + "': ";
  try {
    // Opened without waiting: a FIFO or a device in its place must not hang
    // the controller page.
    RegularFileStream in(file);
    if (in.failedToOpen() || in.getStatus().failed())
      return CollectionResult::failure("Could not open controller-profile file '" + path +
                                       "': " + openFailure(file, in));
    juce::MemoryBlock block;
    // One byte more than the budget is requested, so a file of exactly that size passes and a
    // longer one gives itself away without being read to its end.
    in.readIntoMemoryBlock(block, static_cast<ssize_t>(controllerProfileFileMaxBytes + 1));
    if (block.getSize() > controllerProfileFileMaxBytes)
      return CollectionResult::failure("Controller-profile file '" + path + "' exceeds the file budget");
    if (in.getStatus().failed())
      return CollectionResult::failure("Could not read controller-profile file '" + path +
                                       "': " + utf8(in.getStatus().getErrorMessage()));
    if (block.getSize() == 0)
      return CollectionResult::failure("Controller-profile file '" + path + "' is empty");
    const auto* data = static_cast<const char*>(block.getData());
    // A juce::String ends at a null byte, so without this test a file could be accepted on the
    // part before the null alone.
    if (std::memchr(data, 0, block.getSize()) != nullptr || !platform::isValidUtf8(data, block.getSize()))
      return CollectionResult::failure("Controller-profile file '" + path + "' must contain UTF-8 JSON");
    auto parsed = parseControllerProfiles(juce::String::fromUTF8(data, static_cast<int>(block.getSize())));
    if (!parsed)
      return CollectionResult::failure(loadPrefix + parsed.error());
    return parsed;
  } catch (const std::exception& error) {
    return CollectionResult::failure(loadPrefix + error.what());
  } catch (...) {
    return CollectionResult::failure(loadPrefix + "unknown error");
  }
}

// Writes the member sets the reader expects: sharedBank goes only with schema 2, and actions
// appear only when something is bound. Bank 3 gives schemaVersion 2 and sharedBank 3; no bank
// gives schemaVersion 1 and no such member.
juce::var serialiseControllerProfile(const domain::ControllerProfile& profile) {
  auto* object = new juce::DynamicObject();
  // The var holds the reference-counted object from here on, so it is freed even if a later step
  // throws.
  juce::var result(object);
  const bool shared = profile.sharedBank().has_value();
  object->setProperty("schemaVersion", shared ? 2 : 1);
  object->setProperty("name", juce::String::fromUTF8(profile.name().data(), static_cast<int>(profile.name().size())));
  juce::Array<juce::var> pads;
  for (std::size_t pad = 0; pad < domain::ControllerProfile::padCount; ++pad) {
    juce::Array<juce::var> notes;
    for (std::uint8_t note : profile.padNotes(pad))
      notes.add(static_cast<int>(note));
    // A pad without notes is added as an empty array, which keeps the position in the list equal
    // to the pad number.
    pads.add(juce::var(notes));
  }
  object->setProperty("pads", juce::var(pads));
  if (shared)
    object->setProperty("sharedBank", static_cast<int>(*profile.sharedBank()));
  if (profile.hasActionBindings()) {
    juce::Array<juce::var> actions;
    for (std::size_t a = 0; a < domain::controllerActionCount; ++a) {
      const auto& binding = profile.actionBinding(static_cast<domain::ControllerAction>(a));
      // Each entry carries its own action number, so leaving out the unbound ones shifts nothing
      // for the reader.
      if (!binding.present)
        continue;
      auto* entry = new juce::DynamicObject();
      entry->setProperty("action", static_cast<int>(a));
      entry->setProperty("kind", static_cast<int>(binding.kind));
      entry->setProperty("channel", static_cast<int>(binding.channel));
      entry->setProperty("number", static_cast<int>(binding.number));
      actions.add(juce::var(entry));
    }
    object->setProperty("actions", juce::var(actions));
  }
  return result;
}

state::StateResult<std::string> serialiseProfileCollection(const ControllerProfileCollection& collection) {
  using TextResult = state::StateResult<std::string>;
  try {
    if (auto error = validateProfileCollection(collection))
      return TextResult::failure(*error);
    auto* root = new juce::DynamicObject();
    juce::var rootVar(root);
    // This version belongs to the collection as a whole; each profile inside carries its own, 1 or
    // 2.
    root->setProperty("schemaVersion", 1);
    root->setProperty("selectedProfile", static_cast<juce::int64>(collection.selectedProfile));
    juce::Array<juce::var> profiles;
    for (const auto& profile : collection.profiles)
      profiles.add(serialiseControllerProfile(profile));
    root->setProperty("profiles", juce::var(profiles));
    // The writer ends lines with "\r\n"; the file holds "\n" only. A string
    // never holds a raw "\r" (the writer escapes it), so dropping every one
    // is exact, and linear where String::replace is not.
    std::string text = utf8(juce::JSON::toString(rootVar, false, 15));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // The same limit applies on loading, so no text is handed out that the reader would refuse for
    // its size.
    if (text.size() > controllerProfileFileMaxBytes)
      return TextResult::failure("Controller-profile JSON exceeds the file budget");
    return TextResult::success(std::move(text));
  } catch (const std::exception& error) {
    return TextResult::failure(std::string("Could not encode controller profiles: ") + error.what());
  } catch (...) {
    return TextResult::failure("Could not encode controller profiles: unknown error");
  }
}

// The text is complete before the disk is touched, and the target is replaced only after the new
// content has been written and its stream closed. A failure before that last step leaves the old
// file as it was. Exceptions come back as an error text with ok false.
ControllerProfileWriteResult writeControllerProfileFile(const juce::File& target,
                                                        const ControllerProfileCollection& collection) {
  const std::string path = pathOf(target);
  try {
    const auto text = serialiseProfileCollection(collection);
    if (!text)
      return {false, text.error()};
    if (target.isDirectory())
      return {false, "Could not save controller profiles: '" + path + "' is a directory"};
    const juce::File parent = target.getParentDirectory();
    if (!parent.isDirectory()) {
      const auto created = parent.createDirectory();
      if (created.failed())
        return {false,
                "Could not create profile directory '" + pathOf(parent) + "': " + utf8(created.getErrorMessage())};
    }
    // JUCE places the temporary file beside the target, so the replacement stays within one
    // folder. Its destructor deletes the file if an early return leaves it behind.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
      // The enclosing block closes this stream before the replacement below; without it the file
      // would be moved while still open.
      juce::FileOutputStream out(temporary.getFile(), 16384);
      if (out.failedToOpen() || out.getStatus().failed())
        return {false, "Could not open temporary profile file next to '" + path +
                           "': " + utf8(out.getStatus().getErrorMessage())};
      const std::string& bytes = text.value();
      const bool written = out.write(bytes.data(), bytes.size());
      out.flush();
      // The stream buffers up to 16384 bytes, so a full disk may show only at the flush. The
      // status is therefore read after it, in addition to the result of write.
      if (!written || out.getStatus().failed()) {
        std::string error = "Could not write temporary profile file next to '" + path + "'";
        const auto reason = out.getStatus().getErrorMessage();
        if (reason.isNotEmpty())
          error += ": " + utf8(reason);
        return {false, error};
      }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
      return {false, "Could not atomically replace controller-profile file '" + path + "'"};
    return {true, {}};
  } catch (const std::exception& error) {
    return {false, "Could not save controller profiles to '" + path + "': " + error.what()};
  } catch (...) {
    return {false, "Could not save controller profiles to '" + path + "': unknown error"};
  }
}

} // namespace sorvane::prototype
