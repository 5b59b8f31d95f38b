#pragma once

// Uses up this process's file descriptors for a test: lowers the soft limit
// to a small ceiling and fills every free slot, then gives all back (and the
// old limit) when it goes.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The address and undefined-behaviour sanitizers check types through pipes
// of their own and report false errors once no descriptor is left, so their
// build skips the tests that use every descriptor up.
// (gcc names AddressSanitizer with a macro, clang through __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_SANITIZERS_NEED_DESCRIPTORS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SUITE_SANITIZERS_NEED_DESCRIPTORS)
#define SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS() GTEST_SKIP() << "the sanitizers need spare descriptors"
#else
#define SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS() static_cast<void>(0)
#endif

class DescriptorExhaustion {
public:
    explicit DescriptorExhaustion(rlim_t ceiling = 512)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = std::min(ceiling, m_previous.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        const int seed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (seed < 0)
            return;
        m_fillers.push_back(seed);
        for (;;) {
            const int filler = ::fcntl(seed, F_DUPFD_CLOEXEC, 0);
            if (filler < 0)
                break;
            m_fillers.push_back(filler);
        }
        m_exhausted = errno == EMFILE;
    }
    ~DescriptorExhaustion()
    {
        FreeAll();
        ::setrlimit(RLIMIT_NOFILE, &m_previous);
    }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    bool Exhausted() const { return m_exhausted; }

    void FreeOne()
    {
        if (m_fillers.empty())
            return;
        ::close(m_fillers.back());
        m_fillers.pop_back();
    }

    void FreeAll()
    {
        while (!m_fillers.empty())
            FreeOne();
    }

private:
    rlimit m_previous {};
    std::vector<int> m_fillers;
    bool m_exhausted = false;
};
