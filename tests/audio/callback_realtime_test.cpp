// No block, flagged or not, may make a system call or take a lock: either
// can wait on something the audio thread does not control and miss the
// device's deadline. The callback runs here in a process that a seccomp filter traps
// on every system call, and with the pthread locks counted.
#include "callback_harness.h"

#include "audio/status_queue.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

namespace {

// Shared with the watched child process, which reports through it: the
// child may make no system call to say what it saw.
struct Watch_counters {
    std::atomic<bool> watching{false};
    std::atomic<bool> filtered{false};
    std::atomic<long> system_calls{0};
    std::atomic<long> last_system_call{-1};
    std::atomic<long> locks{0};
    // What the watched work produced.
    std::atomic<int> callback_result{-1};
    std::atomic<float> last_output{0.0f};
    std::atomic<std::size_t> queued_lines{0};
};

Watch_counters* const counters = [] {
    void* memory = mmap(nullptr, sizeof(Watch_counters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (memory) Watch_counters;
}();

} // namespace

// Calls from the standard library and the plugin reach these instead of the
// C library's, which they forward to. Looked up before main, so that no lock
// is taken before the forwarding is in place.
namespace {

using Lock_function = int (*)(pthread_mutex_t*);
const Lock_function real_lock =
    reinterpret_cast<Lock_function>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
const Lock_function real_trylock =
    reinterpret_cast<Lock_function>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counters->watching) {
        ++counters->locks;
    }
    return real_lock(mutex);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (counters->watching) {
        ++counters->locks;
    }
    return real_trylock(mutex);
}

namespace {

#if defined(__x86_64__)

// The trapped call is not made; it returns -ENOSYS to its caller.
void on_trapped_call(int, siginfo_t* info, void* context) {
    ++counters->system_calls;
    counters->last_system_call = info->si_syscall;
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Everything is trapped but returning from the handler and ending the
// process.
bool trap_system_calls() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Watched_run {
    bool filtered = false;
    long system_calls = 0;
    long last_system_call = -1;
    long locks = 0;
};

// Runs `work` in a child process under the filter and reports what it did.
// A child, not a thread: ending a thread, and a sanitizer's bookkeeping
// around it, needs system calls of its own.
template <typename Work> Watched_run watch(Work work) {
    counters->filtered = false;
    counters->system_calls = 0;
    counters->last_system_call = -1;
    counters->locks = 0;
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action = {};
        action.sa_sigaction = on_trapped_call;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        counters->filtered = trap_system_calls();
        counters->watching = true;
        work();
        counters->watching = false;
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Watched_run run;
    run.filtered = counters->filtered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.system_calls = counters->system_calls;
    run.last_system_call = counters->last_system_call;
    run.locks = counters->locks;
    return run;
}

using CallbackRealTimeSafety = Callback_test;

TEST_F(CallbackRealTimeSafety, TheWatchSeesASystemCallAndALock) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    const Watched_run run = watch([&] {
        syscall(SYS_getpid);
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(run.filtered);
    EXPECT_EQ(1, run.system_calls);
    EXPECT_EQ(SYS_getpid, run.last_system_call);
    EXPECT_EQ(1, run.locks);
}

TEST_F(CallbackRealTimeSafety, NoBlockMakesASystemCallOrTakesALock) {
    struct Case {
        const char* plugin;
        std::uint32_t buffersize;
        unsigned long frames;
        std::vector<float> parameters;
        float expected_gain;
        PaStreamCallbackFlags flags;
    };
    constexpr int blocks = 100;
    const Case cases[] = {
        {ZEPHRA_LADSPA_DIR "/amp.so", 512, 512, {2.0f}, 2.0f, 0},
        {"audio_copy", 512, 512, {}, 1.0f, 0},
        // Pieces of a block the audio library sized itself.
        {"audio_copy", 0, 10000, {}, 1.0f, 0},
        // Flagged blocks: the status line is queued, not written.
        {ZEPHRA_LADSPA_DIR "/amp.so", 512, 512, {2.0f}, 2.0f, paOutputUnderflow},
        {"audio_copy", 0, 10000, {}, 1.0f, 0x1F},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.plugin) + " " + std::to_string(each.frames) + " flags " +
                     std::to_string(each.flags));
        prepare(each.plugin, each.buffersize, each.parameters);
        const std::vector<float> input = ramp(each.frames);
        std::vector<float> output(each.frames);
        counters->callback_result = -1;
        counters->queued_lines = 0;
        const Watched_run run = watch([&] {
            for (int block = 0; block < blocks; ++block) {
                counters->callback_result =
                    call_audio_callback(input.data(), output.data(), each.frames, each.flags);
            }
            counters->last_output = output.back();
            counters->queued_lines = audio_thread_record.status_queue.read_available();
        });
        ASSERT_TRUE(run.filtered);
        EXPECT_EQ(0, run.system_calls) << "last system call " << run.last_system_call;
        EXPECT_EQ(0, run.locks);
        EXPECT_EQ(paContinue, counters->callback_result);
        EXPECT_EQ(input.back() * each.expected_gain, counters->last_output);
        EXPECT_EQ(each.flags != 0 ? std::size_t{blocks} : 0u, counters->queued_lines.load());
    }
}

#endif

} // namespace
