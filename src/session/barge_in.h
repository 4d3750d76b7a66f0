#pragma once
// Barge-in: whether the user may interrupt the assistant by speaking, that is whether the
// microphone is sent while the answer plays. Stored as the settings file's barge_in (see
// BARGE_IN_KEY). Any thread.
#include <string>

namespace ostrel {

enum class BargeIn { off, headphones, speakers };

// The stored choice; anything but "headphones" or "speakers" is off.
BargeIn barge_in_setting();
BargeIn parse_barge_in(const std::string& stored);

// Whether the source the microphone records is the sound server's echo canceller (PulseAudio's
// module-echo-cancel, PipeWire's echo-cancel): the chosen source, else the server's default.
// Asks the server (at most SOUND_SERVER_ASK_LIMIT); false without a server.
bool capture_is_echo_cancelled();
// The same test on one source's server name and description.
bool is_echo_cancel_source(const std::string& name, const std::string& description);

// Whether the microphone stays open while the assistant speaks. With speakers the room carries
// the answer back into the microphone: open only when the capture is echo-cancelled, or the
// assistant would interrupt itself.
bool microphone_open_while_speaking(BargeIn mode, bool capture_echo_cancelled);

}  // namespace ostrel
