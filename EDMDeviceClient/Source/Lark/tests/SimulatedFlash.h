#pragma once

// The profile flash of a simulated gameboard or keyboard behind its feature
// reports: 256 pages of 256 bytes, sector s being pages 128 s to 128 s + 127;
// command reports {n, 1 erase, sector, ...} and {n, 2 choose page, page,
// ...}, page reports {n, page, 256 bytes} written, and read back from the
// chosen page on, one page per read. A gameboard shows each erase and page
// write in its input report's busy bit.

#include "SimulatedHid.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace larktest {

class SimulatedFlash : public SimulatedFeatureResponder {
public:
    static constexpr size_t kPageSize = 256;
    static constexpr size_t kPages = 256;
    static constexpr size_t kPagesPerSector = 128;

    // What the busy bit (bit 6 of byte 5 of input report 1) does after each
    // erase and page write.
    enum class Busy {
        Never,     // a keyboard: no input at all
        RisesAndFalls,
        Rises,     // the test lets it fall
    };

    SimulatedFlash(uint8_t commandReport, uint8_t pageReport, Busy busy)
        : m_commandReport(commandReport), m_pageReport(pageReport), m_busy(busy), m_flash(kPages * kPageSize, 0xFF)
    {
    }

    // The input reports of a gameboard at rest, with the busy bit up or down.
    static std::vector<uint8_t> BusyReport(bool busy) { return {1, 128, 128, 0, 0, uint8_t(busy ? 0x40 : 0), 0, 0}; }

    std::vector<uint8_t> Dump()
    {
        std::lock_guard lock(m_mutex);
        return m_flash;
    }

    void Written(const std::vector<uint8_t>& report, std::deque<std::vector<uint8_t>>& input) override
    {
        std::lock_guard lock(m_mutex);
        if (report.size() >= 3 && report[0] == m_commandReport) {
            if (report[1] == 2) {
                m_readPage = report[2];
                return;
            }
            if (report[1] != 1 || report[2] >= kPages / kPagesPerSector)
                return;
            std::fill_n(m_flash.begin() + report[2] * kPagesPerSector * kPageSize, kPagesPerSector * kPageSize, 0xFF);
        } else if (report.size() == 2 + kPageSize && report[0] == m_pageReport) {
            std::copy(report.begin() + 2, report.end(), m_flash.begin() + report[1] * kPageSize);
        } else {
            return;
        }
        if (m_busy != Busy::Never)
            input.push_back(BusyReport(true));
        if (m_busy == Busy::RisesAndFalls)
            input.push_back(BusyReport(false));
    }

    bool Answer(uint8_t* report, size_t length, int& size) override
    {
        if (report[0] != m_pageReport || length < 2 + kPageSize)
            return false;
        std::lock_guard lock(m_mutex);
        report[1] = m_readPage;
        std::memcpy(report + 2, m_flash.data() + m_readPage * kPageSize, kPageSize);
        m_readPage = static_cast<uint8_t>(m_readPage + 1);
        size = static_cast<int>(2 + kPageSize);
        return true;
    }

private:
    const uint8_t m_commandReport;
    const uint8_t m_pageReport;
    const Busy m_busy;
    std::mutex m_mutex;
    std::vector<uint8_t> m_flash;
    uint8_t m_readPage = 0;
};

} // namespace larktest
