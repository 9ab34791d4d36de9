#pragma once
#include <cstdint>
#include <vector>

namespace kr::engine {

// The global hotkeys, by their registration id.
enum class Hotkey : std::uint32_t {
  NextWallpaper = 1,
  RandomWallpaper = 2,
  TogglePause = 3,
  ToggleMute = 4,
  ToggleDesktopIcons = 5,
};

enum class EngineEventKind : std::uint8_t {
  TaskbarCreated,   // the shell (re)started
  DisplayChange,    // monitor layout or DPI changed
  Session,          // flag: locked (else unlocked)
  DisplayPower,     // flag: the display went off (else on or dimmed)
  Tick,             // the one-second tick
  CommandQueued,    // the control channel queued a command
  TrayMenu,         // open the tray menu
  TrayDoubleClick,  // tray icon double-clicked
  TrayChoice,       // an item of the shown tray menu was chosen
  Hotkey,           // a global hotkey was pressed
  Close,            // stop the engine
  Repaint,          // a surface window needs painting
};

// One event of the engine's windows and notifications.
struct EngineEvent {
  EngineEventKind kind = EngineEventKind::Tick;
  bool flag = false;         // Session and DisplayPower
  Hotkey hotkey{};           // Hotkey: which one (an id of another program's choosing is possible)
  std::uint32_t choice = 0;  // TrayChoice: the item's id

  bool operator==(const EngineEvent&) const = default;
};

// What one pump of the platform found: this turn's events in arrival order,
// or the window system's request to quit (then they are not handled).
struct PumpResult {
  std::vector<EngineEvent> events;
  bool quit = false;
};

}  // namespace kr::engine
