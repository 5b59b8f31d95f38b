#pragma once

#include <memory>
#include <optional>

namespace platform {

// The system's output volume and mute: those of the sound server's default
// sink (PulseAudio, or PipeWire's PulseAudio service), followed by
// subscription on a thread of the sound server's client library, so that
// reading never waits. The server is found as every PulseAudio client finds
// it (PULSE_SERVER, the user's runtime folder); without one, or once it has
// gone, the reading is unknown, and the connection is tried again every
// kRetryMs.
class SystemVolume {
public:
    static constexpr int kRetryMs = 5000;

    struct Reading {
        // The channels' average as a share of the sink's normal volume,
        // 0 to 100; a volume above normal reads 100.
        int volume = 0;
        bool muted = false;
        friend bool operator==(const Reading&, const Reading&) = default;
    };

    SystemVolume();
    ~SystemVolume();
    SystemVolume(const SystemVolume&) = delete;
    SystemVolume& operator=(const SystemVolume&) = delete;

    // The default sink's volume and mute as last heard; nothing while no
    // server answers or before the first answer.
    std::optional<Reading> current() const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

// A volume of the sound server (PA_VOLUME_NORM is 100 %) as a share 0 to 100.
int volumeShare(unsigned averageVolume, unsigned normalVolume);

} // namespace platform
