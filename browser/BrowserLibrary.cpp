/*
 * Converts a BrowserLibrary to JSON text and back, and moves that text to and from the settings
 * file. Reading looks at the path, opens it, loads an exact number of bytes and passes them to a
 * parser that makes one forward pass with a single cursor. The first surprise throws, so a caller
 * gets a complete library or an exception, never a partial one. Writing produces the whole text
 * first, so a library over the size limit is refused before the disk is touched. The reader and
 * the writer must agree on member names, kind names and limits.
 */
#include "browser/BrowserLibrary.h"

#include "decoding/json/JsonText.h"
#include "kit/JuceFilePath.h"
#include "platform/AtomicFile.h"
#include "platform/JsonQuoted.h"
#include "platform/Utf8Validation.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

// Marked noreturn because the parser relies on it: code after a failed check, such as the
// dereferences in readFavorites, must not be reached.
[[noreturn]] void invalid() {
  throw std::runtime_error("Invalid browser library settings");
}

// Compares the path text, not what is on disk, so two links to the same file count as different
// locations.
bool sameLocation(const juce::File& a, const juce::File& b) {
  return a == b;
}

// A linear search. Loading a full list of 1024 favorites costs at most 523,776 comparisons, which
// the limits keep bearable.
bool contains(const std::vector<juce::File>& files, const juce::File& file) {
  for (const auto& each : files)
    if (sameLocation(each, file))
      return true;
  return false;
}

// These words are the ones readFavorites accepts, so a new kind has to be added in both places.
// The return after the switch also covers a value outside the enum.
const char* kindName(LocationKind kind) {
  switch (kind) {
  case LocationKind::file:
    return "file";
  case LocationKind::folder:
    return "folder";
  case LocationKind::unknown:
    break;
  }
  return "unknown";
}

// A strict reader of the one shape the file may have.
class Parser {
public:
  explicit Parser(const std::string& text) : text_(text) {}

  BrowserLibrary parse() {
    BrowserLibrary library;
    bool haveVersion = false, haveFavorites = false, haveRecent = false;
    skipSpace();
    expect('{');
    // Members may come in any order. Three rounds, in which a repeated or unknown name is refused,
    // can only finish when each of the three has appeared exactly once.
    for (int member = 0; member < 3; ++member) {
      if (member > 0)
        expect(',');
      skipSpace();
      const std::string name = readString(32);
      expect(':');
      skipSpace();
      if (name == "schemaVersion" && !haveVersion) {
        haveVersion = true;
        readVersion();
      } else if (name == "favorites" && !haveFavorites) {
        haveFavorites = true;
        readFavorites(library);
      } else if (name == "recent" && !haveRecent) {
        haveRecent = true;
        readRecent(library);
      } else {
        invalid();
      }
    }
    expect('}');
    skipSpace();
    // Anything but whitespace after the closing brace makes the file invalid.
    if (at_ != text_.size())
      invalid();
    return library;
  }

private:
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  // Skips whitespace, then requires `c`.
  void expect(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c)
      invalid();
    ++at_;
  }

  // Moves past whitespace but leaves the character itself unread, so a caller that wants it
  // consumed must advance at_.
  bool peek(char c) {
    skipSpace();
    return at_ < text_.size() && text_[at_] == c;
  }

  // Gathers everything that could belong to a number before comparing, so that 2.0, 2e0 and 23 are
  // refused as a whole instead of being taken as a 2 with something behind it.
  void readVersion() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                  text_[at_] == '-' || text_[at_] == '+' || text_[at_] == 'e' || text_[at_] == 'E'))
      ++at_;
    if (text_.compare(start, at_ - start, "2") != 0 || at_ - start != 1)
      invalid();
  }

  unsigned hex4() {
    // A negative result means there were no four hex digits at the cursor; the cursor moves only
    // after success.
    const int unit = jsonHexUnit(text_, at_);
    if (unit < 0)
      invalid();
    at_ += 4;
    return static_cast<unsigned>(unit);
  }

  // A string of at most `limit` bytes once its escapes are decoded.
  std::string readString(std::size_t limit) {
    // The cursor must already be on the opening quote. This method skips no whitespace, which is
    // why callers run skipSpace first.
    if (at_ >= text_.size() || text_[at_] != '"')
      invalid();
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= text_.size())
        invalid();
      // Read as unsigned so that UTF-8 bytes from 0x80 up don't look negative and fail the control
      // character test below. Their validity was checked for the whole text before parsing.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"')
        break;
      if (c < 0x20)
        invalid();
      if (c != '\\') {
        out += static_cast<char>(c);
      } else {
        if (at_ >= text_.size())
          invalid();
        const char e = text_[at_++];
        if (e == 'u') {
          unsigned code = hex4();
          if (isLowSurrogate(code))
            invalid();
          if (isHighSurrogate(code)) {
            if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
              invalid();
            at_ += 2;
            const unsigned low = hex4();
            if (!isLowSurrogate(low))
              invalid();
            code = joinSurrogates(code, low);
          }
          appendUtf8(out, code);
        } else if (const char plain = jsonEscapedCharacter(e); plain != 0) {
          out += plain;
        } else {
          invalid();
        }
      }
      if (out.size() > limit)
        invalid();
    }
    return out;
  }

  juce::File readPath() {
    const std::string path = readString(BrowserLibrary::maxPathBytes);
    if (!isStorableLibraryPath(path))
      invalid();
    return juce::File(domain::foldedPathText(path));
  }

  // A JSON array of at most `limit` items, each read by `readItem`.
  template <typename ReadItem> void readArray(std::size_t limit, ReadItem readItem) {
    expect('[');
    if (peek(']')) {
      ++at_;
      return;
    }
    std::size_t count = 0;
    // The count rises before the item is read, so with a limit of 32 the 33rd item is refused
    // unread. The comma expression consumes the separator and goes on; after a trailing comma,
    // readItem meets the bracket and refuses it.
    do {
      if (++count > limit)
        invalid();
      readItem();
    } while (peek(',') && (++at_, true));
    expect(']');
  }

  void readFavorites(BrowserLibrary& library) {
    readArray(BrowserLibrary::maxFavorites, [&] {
      expect('{');
      std::optional<juce::File> path;
      std::optional<LocationKind> kind;
      // Two rounds without repeats mean that both optionals hold a value when they are
      // dereferenced below.
      for (int member = 0; member < 2; ++member) {
        if (member > 0)
          expect(',');
        skipSpace();
        const std::string name = readString(32);
        expect(':');
        skipSpace();
        if (name == "path" && !path) {
          path = readPath();
        } else if (name == "kind" && !kind) {
          const std::string value = readString(8);
          if (value == "file")
            kind = LocationKind::file;
          else if (value == "folder")
            kind = LocationKind::folder;
          else if (value == "unknown")
            kind = LocationKind::unknown;
          else
            invalid();
        } else {
          invalid();
        }
      }
      expect('}');
      // The first of several equal paths wins, along with its kind. Both lists grow together
      // because they are matched by index. A dropped duplicate still counts towards the array's
      // limit.
      if (!contains(library.favorites, *path)) {
        library.favorites.push_back(*path);
        library.favoriteKinds.push_back(*kind);
      }
    });
  }

  void readRecent(BrowserLibrary& library) {
    readArray(BrowserLibrary::maxRecent, [&] {
      skipSpace();
      const juce::File path = readPath();
      // The list runs from newest to oldest, so keeping the first occurrence keeps the most recent
      // one.
      if (!contains(library.recent, path))
        library.recent.push_back(path);
    });
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

} // namespace

PathType fileTypeWithoutFollowingLinks(const juce::File& path) {
  struct stat status {};
  if (::lstat(path.getFullPathName().toRawUTF8(), &status) != 0) {
    // ENOTDIR arises when a parent in the path is itself not a folder, so nothing can exist below
    // it.
    if (errno == ENOENT || errno == ENOTDIR)
      return PathType::notFound;
    throw std::system_error(errno, std::generic_category(),
                            "Could not look at " + path.getFullPathName().toStdString());
  }
  if (S_ISLNK(status.st_mode))
    return PathType::link;
  if (S_ISREG(status.st_mode))
    return PathType::regularFile;
  if (S_ISDIR(status.st_mode))
    return PathType::directory;
  return PathType::other;
}

// The emptiness test has to come before front(). NUL is refused because C calls such as open would
// end the path there.
bool isStorableLibraryPath(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > BrowserLibrary::maxPathBytes || utf8.front() != '/')
    return false;
  if (utf8.find('\0') != std::string::npos)
    return false;
  return platform::isValidUtf8(utf8.data(), utf8.size());
}

bool isStorableLibraryPath(const juce::File& file) {
  return isStorableLibraryPath(file.getFullPathName().toStdString());
}

std::string serialiseBrowserLibrary(const BrowserLibrary& library) {
  // The multi-line layout of JUCE's writer, but with UTF-8 written as it is:
  // escaping each character would make a library the reader accepts too
  // large to be written back.
  std::string text = "{\r\n  \"schemaVersion\": 2,\r\n  \"favorites\": [";
  // Stops adding once the budget is passed. A full list of 1024 paths of 4096 bytes is 4 MiB of
  // path text, so it takes many escaped characters to get beyond 8 MiB.
  for (std::size_t i = 0; i < library.favorites.size() && text.size() <= BrowserLibrary::maxFileBytes; ++i) {
    // A kinds list that is too short yields "unknown" instead of a read past its end.
    const auto kind = i < library.favoriteKinds.size() ? library.favoriteKinds[i] : LocationKind::unknown;
    text += i == 0 ? "\r\n    {\r\n      \"path\": " : ",\r\n    {\r\n      \"path\": ";
    platform::appendJsonQuoted(text, library.favorites[i].getFullPathName().toStdString());
    text += ",\r\n      \"kind\": ";
    platform::appendJsonQuoted(text, kindName(kind));
    text += "\r\n    }";
  }
  text += library.favorites.empty() ? "],\r\n  \"recent\": [" : "\r\n  ],\r\n  \"recent\": [";
  for (std::size_t i = 0; i < library.recent.size(); ++i) {
    text += i == 0 ? "\r\n    " : ",\r\n    ";
    platform::appendJsonQuoted(text, library.recent[i].getFullPathName().toStdString());
  }
  text += library.recent.empty() ? "]\r\n}" : "\r\n  ]\r\n}";
  // Also catches the case where the favorites loop ended early, so a shortened list is never
  // returned.
  if (text.size() > BrowserLibrary::maxFileBytes)
    throw std::length_error("Browser settings exceed the file budget");
  return text;
}

// Checks the bytes as a whole first, so the parser can copy non-ASCII bytes without decoding them.
BrowserLibrary parseBrowserLibraryText(const std::string& bytes) {
  if (bytes.size() > BrowserLibrary::maxFileBytes || bytes.find('\0') != std::string::npos ||
      !platform::isValidUtf8(bytes.data(), bytes.size()))
    invalid();
  return Parser(bytes).parse();
}

// Only a missing file gives an empty library. Failures arrive as std::runtime_error or as
// std::length_error, which does not derive from it, so a caller must handle both.
BrowserLibrary readBrowserLibraryFile(const juce::File& file) {
  const PathType type = fileTypeWithoutFollowingLinks(file);
  if (type == PathType::notFound)
    return {};
  if (type != PathType::regularFile)
    throw std::runtime_error("Browser settings are not a regular file");
  // No link followed and no waiting on a FIFO swapped in since the look.
  const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("Could not open browser settings");
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Asks about the opened file itself, since the path may have changed after the first look.
  // O_NONBLOCK lets a FIFO open without a writer, so it has to be turned away here.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    throw std::runtime_error("Could not open browser settings");
  // An empty file is an error, not an empty library.
  if (status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > BrowserLibrary::maxFileBytes)
    throw std::length_error("Browser settings exceed the file budget or are empty");
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for, so the loop goes on until the buffer is full.
  // A result of 0 before that means the file has shrunk.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("Could not read browser settings completely");
    got += static_cast<std::size_t>(n);
  }
  // Tries for one byte beyond the expected size. Only 0, the end of the file, is accepted, so a
  // file that grew meanwhile is refused rather than cut off.
  char extra = 0;
  ssize_t more = 0;
  do
    more = ::read(fd, &extra, 1);
  while (more < 0 && errno == EINTR);
  if (more != 0)
    throw std::runtime_error("Could not read browser settings completely");
  return parseBrowserLibraryText(bytes);
}

void writeBrowserLibraryFile(const juce::File& file, const BrowserLibrary& library) {
  // Comes first so that a std::length_error leaves both the folder and the old file as they were.
  const std::string text = serialiseBrowserLibrary(library);
  const std::filesystem::path target(file.getFullPathName().toStdString());
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error)
    throw std::runtime_error(error.message());
  // Renaming over a link would replace the link itself and not the file it points to, so links are
  // refused along with folders and special files.
  const PathType type = fileTypeWithoutFollowingLinks(file);
  if (type != PathType::notFound && type != PathType::regularFile)
    throw std::runtime_error("Browser settings destination is not a regular file");
  platform::AtomicFileTexts texts;
  texts.create = "Could not write browser settings";
  texts.write = "Could not write browser settings";
  texts.flush = "Could not flush browser settings";
  texts.replace = "Could not replace browser settings";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  platform::replaceFileAtomically(target, std::span<const std::uint8_t>(bytes, text.size()), texts, false);
}

} // namespace sorvane::prototype
