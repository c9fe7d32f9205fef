#pragma once

#include "app/ui/BankSelector.h"
#include "app/ui/PadButton.h"
#include "kit/PadAddress.h"
#include "workspace/session/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <memory>

namespace sorvane::prototype {

// The current bank's 16 pad buttons, 4 x 4, and the bank buttons that
// choose the bank. The grid shows the session's pads, selection and mix
// state and answers the buttons' gestures: the mute and solo clicks and the
// selection's plain press itself, everything else through its host. The
// window only places it and the bank buttons, which it lays out apart.
//
// Threads: message thread.
class PadGrid : public juce::Component {
public:
  static constexpr int slots = static_cast<int>(domain::PadAddress::slotsPerBank);
  static constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
  static constexpr int padCount = workspace::Session::padCount;
  static constexpr int columnGap = 10;

  // What the pads' gestures do in the window. Points are in the grid's
  // coordinates; pads are of the whole kit.
  class Host {
  public:
    virtual ~Host() = default;
    // Keyboard activation of a pad outside the selection mode.
    virtual void playPad(int pad) = 0;
    // A pad button held down under its own trigger, and let go.
    virtual void holdPad(int slot) = 0;
    virtual void releasePad(int slot) = 0;
    // A click that first applies an entry still being typed; true when the
    // click was handled at once.
    virtual bool clickPad(int pad, bool alreadyPlayed) = 0;
    // The selection: a toggling click starts a stroke, a drag continues it,
    // the keyboard sets one pick, a plain press ends an unlatched mode.
    virtual void startSelectionStroke(int pad) = 0;
    virtual void continueSelectionStroke(juce::Point<int> point) = 0;
    virtual void setPadPicked(int pad, bool picked) = 0;
    virtual void setSelectionMode(bool on, bool explicitly) = 0;
    virtual void openPadMenu(int pad) = 0;
    // A pad dragged onto another: the drag's destination pad, -1 for none.
    virtual bool startPadDrag(int pad) = 0;
    virtual int movePadDrag(juce::Point<int> point, bool copy) = 0;
    virtual void dropPad(int destination, bool copy) = 0;
    virtual void chooseBank(int bank) = 0;
  };

  // `keys` hears every key of the pad and bank buttons.
  PadGrid(workspace::Session& session, Host& host, juce::KeyListener& keys);
  ~PadGrid() override;

  ui::PadButton& button(int slot) { return *pads[static_cast<std::size_t>(slot)]; }
  const ui::PadButton& button(int slot) const { return *pads[static_cast<std::size_t>(slot)]; }
  // The window lays the bank buttons out where its page keeps them.
  ui::BankSelector& banks() { return bankButtons; }
  int shownBank() const { return session.selectedPad() / slots; }

  // The gap between the rows; the columns are `columnGap` apart.
  void setRowGap(int gap);
  // The slot of the pad under `point`, -1 for none or while hidden.
  int slotAt(juce::Point<int> point) const;
  // The pad a drop onto `point` goes to, -1 for none.
  int padAt(juce::Point<int> point) const;
  void markDropTarget(int slot);
  int dropTarget() const;

  // The shown bank's pads as the session holds them, and the bank buttons.
  void refresh();
  // The selection's marks, the pads' descriptions and their keys.
  void refreshSelection();
  // The pads a mute or solo click on `pad` changes: the selection when it
  // holds the pad, else the pad alone.
  std::bitset<padCount> mixTargets(int pad) const;
  // The shown bank's pads hit now light for `flashMs`, and lit pads for
  // `litMs` more; a bank button shows its `flashing` pads, recent hits only.
  void showActivity(const std::bitset<padCount>& hit, const std::bitset<padCount>& lit,
                    const std::bitset<padCount>& flashing, double now, double flashMs, double litMs);
  // Ends the lights of the shown bank's pads, as a bank change does.
  void forgetLights();
  void showLights(double now);

  void resized() override;
  void visibilityChanged() override;

private:
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
  void wire(int slot);
  void mixClicked(int slot, bool solo);
  void describeBanks(const std::array<juce::uint16, domain::PadAddress::bankCount>& masks);

  workspace::Session& session;
  Host& host;
  std::array<std::unique_ptr<ui::PadButton>, slots> pads;
  ui::BankSelector bankButtons;
  int rowGap = 10;
};

} // namespace sorvane::prototype
