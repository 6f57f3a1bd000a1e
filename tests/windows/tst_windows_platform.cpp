// The Windows platform code run for real: named shared memory as the add-on creates it, read
// through the module's reader; the tick clock and its wrap-around; the stop signal that ends the
// worker loops' pauses. Qt-free, built with MinGW (scripts/check-windows.sh) and run on Windows or
// under Wine. Prints one line a check and exits non-zero when any failed.
#include "platform/BlockText.h"
#include "platform/NamedMapping.h"
#include "platform/StopSignal.h"
#include "platform/TickClock.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

int failures = 0;

void check(bool ok, const std::string& name, const std::string& detail = std::string())
{
    if (ok) {
        std::printf("ok   %s\n", name.c_str());
    } else {
        ++failures;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

std::string describe(const std::string& text)
{
    if (text.size() <= 40)
        return "\"" + text + "\"";
    return std::to_string(text.size()) + " bytes starting \"" + text.substr(0, 16) + "\"";
}

// A name of this process's own, as the add-on's block would be named for one run.
std::wstring blockName(int n)
{
    return L"Zorva_hsoa-zorva.wine." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(n);
}

// The add-on's side: a page-file mapping of `size` bytes with `content` at its start, kept open
// while the reader looks. `reserveOnly` makes a mapping whose pages are reserved, not committed.
class AddonBlock {
public:
    AddonBlock(const std::wstring& name, uint64_t size, const std::string& content, bool reserveOnly = false)
    {
        const DWORD protection = PAGE_READWRITE | (reserveOnly ? SEC_RESERVE : 0);
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protection, DWORD(size >> 32),
                                     DWORD(size & 0xFFFFFFFFu), name.c_str());
        if (!mapping)
            return;
        if (!content.empty()) {
            void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, content.size());
            if (!view)
                return;
            std::memcpy(view, content.data(), content.size());
            UnmapViewOfFile(view);
        }
        made = true;
    }
    ~AddonBlock()
    {
        if (mapping)
            CloseHandle(mapping);
    }
    AddonBlock(const AddonBlock&) = delete;
    AddonBlock& operator=(const AddonBlock&) = delete;

    bool made = false;

private:
    HANDLE mapping = nullptr;
};

struct MappingCase {
    const char* name;
    uint64_t size;
    std::string content;
    bool reserveOnly;
    std::string expected;
};

void namedMappings()
{
    const std::string announcement = "{\"Port\":1234}";
    const MappingCase cases[] = {
        {"text up to the first zero byte", 4096, announcement + std::string(1, '\0') + "{\"Port\":9}", false, announcement},
        {"no zero byte: the text ends at the view's end", 4096, std::string(4096, 'a'), false, std::string(4096, 'a')},
        {"mapping smaller than a page", 100, std::string(100, 'b'), false, std::string(100, 'b')},
        {"all zero bytes: empty text", 4096, std::string(), false, std::string()},
        {"no zero byte in 2 MiB: cut at the cap", 2u << 20, std::string(2u << 20, 'c'), false,
         std::string(BlockText::MaxSize, 'c')},
        {"reserved pages only: empty text, no fault", 1u << 20, std::string(), true, std::string()},
        {"view larger than INT_MAX", 0xC0000000ull, announcement + std::string(1, '\0'), false, announcement},
    };
    int n = 0;
    for (const MappingCase& c : cases) {
        const std::wstring name = blockName(++n);
        AddonBlock block(name, c.size, c.content, c.reserveOnly);
        if (!block.made) {
            check(false, std::string("mapping: ") + c.name, "the add-on's side could not create it, error "
                                                             + std::to_string(GetLastError()));
            continue;
        }
        std::string text = "stale";
        const NamedMapping::Result result = NamedMapping::readText(name.c_str(), text);
        check(result == NamedMapping::Result::Read && text == c.expected, std::string("mapping: ") + c.name,
              (result == NamedMapping::Result::Read ? "read " : "missing, ") + describe(text) + ", expected "
                  + describe(c.expected));
    }

    std::string text = "stale";
    const NamedMapping::Result result = NamedMapping::readText(blockName(++n).c_str(), text);
    check(result == NamedMapping::Result::Missing && text.empty(), "mapping: no mapping of that name");
}

uint32_t fakeTicks = 0;
uint32_t fakeClock()
{
    return fakeTicks;
}

void tickClock()
{
    // now() is the system's 32-bit tick count: read between two reads of GetTickCount itself.
    const uint32_t before = GetTickCount();
    const uint32_t now = TickClock::now();
    const uint32_t after = GetTickCount();
    check(TickClock::between(before, now) <= TickClock::between(before, after), "tick clock: now() is GetTickCount",
          std::to_string(before) + " <= " + std::to_string(now) + " <= " + std::to_string(after));

    struct Interval {
        uint32_t earlier;
        uint32_t later;
        uint32_t expected;
    };
    const Interval intervals[] = {
        {1000, 1250, 250},
        {0xFFFFFF00u, 0x00000100u, 0x200},     // across the wrap
        {0xFFFFFFFFu, 0, 1},                   // the wrap itself
        {0xFFFFFC18u, 0x000003E8u, 2000},      // 1 s before to 1 s after
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},         // the longest interval it can tell
        {4242, 4242, 0},
    };
    for (const Interval& i : intervals)
        check(TickClock::between(i.earlier, i.later) == i.expected,
              "tick clock: " + std::to_string(i.earlier) + " to " + std::to_string(i.later) + " is "
                  + std::to_string(i.expected) + " ms",
              std::to_string(TickClock::between(i.earlier, i.later)));

    // A clock just before its wrap, as a machine up for 49.7 days has it.
    fakeTicks = 0xFFFFFF9Cu;
    TickClock::setSource(&fakeClock);
    const uint32_t start = TickClock::now();
    fakeTicks += 300;
    check(fakeTicks < start && TickClock::between(start, TickClock::now()) == 300,
          "tick clock: a replaced clock counts on across its wrap");
    TickClock::setSource(nullptr);
    const uint32_t restoredBefore = GetTickCount();
    const uint32_t restored = TickClock::now();
    check(TickClock::between(restoredBefore, restored) <= TickClock::between(restoredBefore, GetTickCount()),
          "tick clock: the system clock is back after setSource(nullptr)");
}

void stopSignal()
{
    StopSignal signal;
    check(!signal.stopRequested() && !signal.waitFor(20), "stop signal: a pause without a request runs out");

    // A request from another thread ends a long pause; a broken wake would sleep it out and fail.
    std::thread owner([&signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal.requestStop();
    });
    const bool woken = signal.waitFor(600000);
    owner.join();
    check(woken && signal.stopRequested(), "stop signal: a request from another thread ends the pause");
    check(signal.waitFor(600000), "stop signal: a request made before the pause ends it at once");

    signal.reset();
    check(!signal.stopRequested() && !signal.waitFor(0), "stop signal: reset clears the request");
}

} // namespace

int main()
{
    namedMappings();
    tickClock();
    stopSignal();
    std::printf("%s: %d failed\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
