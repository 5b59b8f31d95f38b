#pragma once

// A local stream socket that answers one line per command line, for test
// builds driven from another process. It listens at `path` from its
// construction until its destruction, on a thread of its own, one client at
// a time; only the user who runs the process may connect. Written with the
// C library only, so that a plug-in that holds one can still be unloaded.

#include <string>
#include <thread>

class ControlLineServer
{
public:
    // The reply to one command line, without its line end.
    using Answer = std::string (*)(const std::string& line);

    ControlLineServer(const std::string& path, Answer answer);
    ~ControlLineServer();
    ControlLineServer(const ControlLineServer&) = delete;
    ControlLineServer& operator=(const ControlLineServer&) = delete;

private:
    void Serve();

    const Answer m_answer;
    std::string m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};
