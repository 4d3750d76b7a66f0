// Systems without a PulseAudio-speaking sound server: PortAudio's own device list is all there is.
#include "platform/sound_server.h"

namespace ostrel {

SoundDevices list_sound_devices(std::chrono::milliseconds) { return {false, "no sound server on this system", {}, {}}; }

OwnStreams own_streams(std::chrono::milliseconds) { return {}; }

unsigned sound_server_changes() { return 0; }

struct SourceLevelMeter::State {};

SourceLevelMeter::SourceLevelMeter(const std::string&) : state_(std::make_unique<State>()) {}
SourceLevelMeter::~SourceLevelMeter() = default;
double SourceLevelMeter::take_level() { return 0.0; }
bool SourceLevelMeter::running() const { return false; }

}  // namespace ostrel
