#pragma once
// Holds a piece of work at chosen system calls, as a process stopped or killed there would be
// held: the calls of one thread go to the test (seccomp user notification), which looks at what
// the work left so far, or changes it, before the call goes on. No seam in the code under test,
// and no race: the work waits for the test at every such call.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace oculane::testing {

// A system call to hold at: `number`, where its argument `argument` (when one is given) has all
// of `bits` set, such as the flag O_CREAT of an `openat`.
struct HeldCall {
    long number;
    int argument = -1;
    std::uint32_t bits = 0;
};

namespace detail {

// Sends the calling thread's `calls` to the test; the descriptor they arrive at, or -1.
inline int holdThisThreadAt(const std::vector<HeldCall>& calls) {
    std::vector<sock_filter> filter;
    for (const HeldCall& call : calls) {
        const bool byArgument = call.argument >= 0;
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        const __u8 toNextCall = byArgument ? 4 : 1;
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call.number), 0, toNextCall));
        if (byArgument) {  // the argument's low 32 bits
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                      static_cast<__u32>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(call.argument))));
            filter.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, call.bits));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.bits, 0, 1));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

}  // namespace detail

// Runs `work` on a thread of its own (the only one held; the filter ends with it), and before
// each of its `calls` runs `atEach` here with the call (its number and arguments); then the call
// goes on. An exception of `work` is thrown here. False, with `work` not run, where the system
// cannot hold a thread so.
inline bool runHeldAtSystemCalls(const std::vector<HeldCall>& calls, const std::function<void()>& work,
                                 const std::function<void(const seccomp_data& call)>& atEach) {
    std::promise<int> listener;
    std::future<int> listening = listener.get_future();
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        const int fd = detail::holdThisThreadAt(calls);
        listener.set_value(fd);
        try {
            if (fd >= 0) work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    const int fd = listening.get();
    while (fd >= 0 && !done) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 20) <= 0 || !(watched.revents & POLLIN)) continue;
        seccomp_notif request{};
        if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        atEach(request.data);
        seccomp_notif_resp response{};
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    worker.join();
    if (fd < 0) return false;
    ::close(fd);
    if (failure) std::rethrow_exception(failure);
    return true;
}

// The same, with the call's number alone given to `atEach`.
inline bool runHeldAtSystemCalls(const std::vector<HeldCall>& calls, const std::function<void()>& work,
                                 const std::function<void(long number)>& atEach) {
    return runHeldAtSystemCalls(calls, work, [&](const seccomp_data& call) { atEach(call.nr); });
}

}  // namespace oculane::testing
