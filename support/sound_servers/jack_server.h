// A private JACK server for one test, benchmark run or soak: the dummy
// backend gives the virtual card a real-time clock of 44100 Hz, with one
// capture and one playback port.
//
// JACK keeps one table of at most eight servers for the whole machine, and
// reclaims the entry of a server that died without stopping only when a
// server of the same name starts. So every server here takes its name from
// a small fixed pool, each name held by a lock that ends with the process
// holding it: a crashed run costs no entry for good, and runs beside each
// other never share a server. Where it may (as root), a process that starts
// servers also gets a /dev/shm of its own, so the table of the machine is
// not touched at all.
//
// The other sound servers a test may need (PipeWire, PulseAudio) have files
// of their own beside this one, with the same shape: started in the
// constructor, ready() and problem(), the variables a client needs, ended by
// PID in the destructor; each of their daemons, like jackd here, is a
// Server_daemon.
#pragma once

#include "child_process.h"
#include "sound_servers/server_daemon.h"

#include <chrono>
#include <memory>
#include <string>

struct Jack_settings {
    unsigned period = 512;
    // 0 runs the server without real-time scheduling; otherwise the
    // priority of its real-time threads.
    int realtime_priority = 0;
    // When set, the server runs on this CPU alone.
    int cpu = -1;
};

// What a client needs to find the JACK server of that name and no other.
// With no name, to find none, for a run on any other device: PortAudio looks
// for a JACK server at start-up, and would find whichever runs under the
// default name.
Environment jack_client_environment(const std::string& server);

class Jack_server {
  public:
    static constexpr unsigned rate = 44100;

    // Writes the server's output to `log_file`. Other processes may hold
    // every name of the pool for a while; the constructor waits up to 30 s
    // for one.
    explicit Jack_server(const std::string& log_file, const Jack_settings& settings = {});
    // Waits until only the server's own ports remain, so that no client is
    // still leaving, then ends the server by its PID.
    ~Jack_server();
    Jack_server(const Jack_server&) = delete;
    Jack_server& operator=(const Jack_server&) = delete;

    const std::string& name() const { return name_; }
    // Ends the server at once with SIGKILL, as when it crashes; the
    // destructor then only clears up after it.
    void kill();
    // Once killed: starts the server again under the same name, which stays
    // this process's, as a user restarts a crashed JACK, so that a client
    // still running finds the new one; its log goes beside the first
    // ("jackd.log.2"). Whether it answered with its ports within 10 s, as
    // ready() says, and when.
    bool start_again();
    std::chrono::steady_clock::time_point answered_again() const { return answered_again_; }
    // Stops the server with SIGSTOP, as a debugger or a suspended session
    // does, or lets it continue with SIGCONT.
    void pause();
    void resume();
    // Whether the server answered with its ports; the reason if not.
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    // What a client needs to find this server and no other.
    Environment client_environment() const;
    // Waits until no client but the server's own ports is left; false when
    // `patience` ran out first or the server is gone.
    bool wait_for_own_ports_only(std::chrono::milliseconds patience);

  private:
    bool start(const std::string& jackd, const std::string& name,
               std::chrono::steady_clock::time_point deadline, const std::string& log_file);

    std::string name_;
    int name_lock_ = -1;
    std::string log_file_;
    Jack_settings settings_;
    std::unique_ptr<Server_daemon> server_;
    // Starts after the first.
    int starts_ = 0;
    std::chrono::steady_clock::time_point answered_again_;
    bool ready_ = false;
    std::string problem_;
};
