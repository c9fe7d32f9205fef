#include "tests/app/GuiFixture.h"
#include "tests/support/JackDummyServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

// What one test tells the other: its display and its JACK server.
struct Slot {
  std::string display;
  std::string server;
};

// Both tests are children of the same CTest.
fs::path meetingFolder() {
  return fs::path(SORVANE_SLOT_MEETINGS) / std::to_string(::getppid());
}

void post(const std::string& name, const std::string& text) {
  fs::create_directories(meetingFolder());
  const auto part = meetingFolder() / (name + ".part");
  std::ofstream(part) << text;
  fs::rename(part, meetingFolder() / name);
}

std::optional<Slot> read(const std::string& name) {
  std::ifstream in(meetingFolder() / name);
  Slot slot;
  if (!std::getline(in, slot.display) || !std::getline(in, slot.server))
    return std::nullopt;
  return slot;
}

// The processes whose windows the display shows, by the _NET_WM_PID each
// window carries (0 for one without).
std::multiset<long> viewableWindowOwners() {
  std::multiset<long> owners;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return owners;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
        continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      long owner = 0;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        if (items == 1 && format == 32)
          owner = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
      }
      owners.insert(owner);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return owners;
}

// The pixel the display shows at a point of the screen.
juce::Colour screenPixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return {};
  juce::Colour colour;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
    const auto pixel = XGetPixel(image, 0, 0);
    colour = juce::Colour((juce::uint8)((pixel >> 16) & 0xff), (juce::uint8)((pixel >> 8) & 0xff),
                          (juce::uint8)(pixel & 0xff));
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

// Pumps messages while it waits, looking now and then: each look may open a
// connection of its own.
bool waitFor(const std::function<bool()>& done, int timeoutMilliseconds) {
  for (int waited = 0; !done(); waited += 50) {
    if (waited >= timeoutMilliseconds)
      return false;
    pumpMessages(50);
  }
  return true;
}

class Swatch : public juce::Component {
public:
  explicit Swatch(juce::Colour colourToFill) : colour(colourToFill) {}
  void paint(juce::Graphics& g) override { g.fillAll(colour); }

private:
  juce::Colour colour;
};

// Opens a window of its own colour and a JACK server, tells the other test
// about both, and while the other still runs checks that its display shows
// this window alone and its server has no client of the other's.
void meet(const std::string& self, const std::string& other, juce::Colour colour) {
  if (std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS") == nullptr)
    GTEST_SKIP() << "SKIPPED: runs only beside its partner, on the display pool of scripts/test";
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";

  Swatch window(colour);
  window.setName("slot " + self);
  window.setBounds(100, 100, 200, 150);
  window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
  window.setVisible(true);
  const long me = ::getpid();
  ASSERT_TRUE(waitFor([&] { return viewableWindowOwners().count(me) == 1; }, 10000))
      << ::testing::PrintToString(viewableWindowOwners());

  JackDummyServer server;
  ASSERT_TRUE(server.running());
  jack_status_t status{};
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client(
      jack_client_open(self.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                       server.name().c_str()),
      &jack_client_close);
  ASSERT_NE(client, nullptr) << "status " << status;
  ASSERT_NE(jack_port_register(client.get(), "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0), nullptr);

  post(self, display + "\n" + server.name() + "\n");
  std::optional<Slot> partner;
  ASSERT_TRUE(waitFor([&] { return (partner = read(other)).has_value(); }, 600000))
      << "the other test never ran beside this one";

  EXPECT_NE(partner->display, display);
  EXPECT_NE(partner->server, server.name());
  EXPECT_EQ(viewableWindowOwners(), std::multiset<long>{me});
  const auto shown = screenPixel(window.getScreenX() + 100, window.getScreenY() + 75);
  EXPECT_TRUE(near(shown, colour)) << shown.toDisplayString(false).toStdString();
  writeSnapshot("display-slot-" + self, window.createComponentSnapshot(window.getLocalBounds()));
  const char** ports = jack_get_ports(client.get(), nullptr, nullptr, 0);
  ASSERT_NE(ports, nullptr);
  bool own = false;
  for (const char** port = ports; *port != nullptr; ++port) {
    const std::string name = *port;
    own = own || name == self + ":out";
    EXPECT_NE(name.rfind(other + ":", 0), 0u) << name;
  }
  jack_free(ports);
  EXPECT_TRUE(own);

  // Neither leaves before the other has looked; the marks stay, as the
  // other may look for them later still.
  post(self + ".done", display + "\n" + server.name() + "\n");
  EXPECT_TRUE(waitFor([&] { return fs::exists(meetingFolder() / (other + ".done")); }, 60000));
}

TEST(DisplaySlotTest, FirstRunsBesideSecondOnItsOwnDisplayAndServer) {
  meet("first", "second", juce::Colours::red);
}

TEST(DisplaySlotTest, SecondRunsBesideFirstOnItsOwnDisplayAndServer) {
  meet("second", "first", juce::Colours::blue);
}

} // namespace
} // namespace sorvane::test
