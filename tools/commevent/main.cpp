// commevent: does a serial port report received bytes the way the serial library waits for them?
//
// The library opens the port for overlapped I/O, ties it to an I/O completion port, and reads only
// after an overlapped WaitCommEvent(EV_RXCHAR) (hEvent left null) has come back through that
// completion port. This program does the same with the burn-mode command and the simulated mixer
// (tools/mixersim) behind the port, then reads the reply the plain way, so both are seen side by side.
// A first wait with an event of its own shows how long a wait lasts on the port with nothing sent.
//
//   commevent COM5      exit 0: the receive event came as on Windows; 1: it never did; 2: no port
//
// Every line it prints is "<what>: <result>".

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const char kCommand[] = "TcluhBY79X pfqrvo\r\n";
constexpr DWORD kWaitMs = 3000;

void say(const char *what, const std::string &result)
{
    std::printf("%s: %s\n", what, result.c_str());
    std::fflush(stdout);
}

std::string errorText(DWORD code)
{
    return "error " + std::to_string(code);
}

std::string visible(const char *bytes, DWORD size)
{
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return '"' + out + '"';
}

// A wait with an event of its own and nothing sent: on Windows it lasts until a byte comes.
void waitWithEvent(HANDLE port)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0;
    const DWORD start = GetTickCount();
    if (WaitCommEvent(port, &mask, &overlapped)) {
        say("wait with an event", "ended at once, mask " + std::to_string(mask));
    } else if (GetLastError() != ERROR_IO_PENDING) {
        say("wait with an event", "refused, " + errorText(GetLastError()));
    } else if (WaitForSingleObject(overlapped.hEvent, kWaitMs) != WAIT_OBJECT_0) {
        CancelIo(port);
        say("wait with an event", "still waiting after " + std::to_string(kWaitMs) + " ms, as it should");
    } else {
        DWORD size = 0;
        const BOOL ok = GetOverlappedResult(port, &overlapped, &size, FALSE);
        say("wait with an event", "ended after " + std::to_string(GetTickCount() - start) +
                                      " ms with nothing sent, " +
                                      (ok ? "mask " + std::to_string(mask) : errorText(GetLastError())));
    }
    CloseHandle(overlapped.hEvent);
}

class Port
{
public:
    Port(HANDLE handle, HANDLE completions) : m_handle(handle), m_completions(completions) {}

    // WaitCommEvent as the library calls it.
    void startWait(const char *what)
    {
        m_wait = OVERLAPPED{};
        const DWORD start = GetTickCount();
        const BOOL waited = WaitCommEvent(m_handle, &m_mask, &m_wait);
        const DWORD error = GetLastError();
        say(what, waited ? "returned TRUE after " + std::to_string(GetTickCount() - start) + " ms, mask " +
                               std::to_string(m_mask)
                         : (error == ERROR_IO_PENDING ? "pending" : errorText(error)));
    }

    void write(const char *bytes, DWORD size) { WriteFile(m_handle, bytes, size, nullptr, &m_write); }

    std::string read()
    {
        char bytes[64];
        DWORD got = 0;
        if (!ReadFile(m_handle, bytes, sizeof bytes, nullptr, &m_read) && GetLastError() != ERROR_IO_PENDING)
            return errorText(GetLastError());
        if (!GetOverlappedResult(m_handle, &m_read, &got, TRUE))
            return errorText(GetLastError());
        return visible(bytes, got);
    }

    // Prints the completion packets that come within the time; true when the wait's packet was one.
    bool drain()
    {
        bool eventSeen = false;
        for (;;) {
            DWORD size = 0;
            ULONG_PTR key = 0;
            OVERLAPPED *done = nullptr;
            if (!GetQueuedCompletionStatus(m_completions, &size, &key, &done, kWaitMs) && !done)
                break;
            eventSeen = eventSeen || done == &m_wait;
            say("  completion", done == &m_wait    ? "receive event"
                                : done == &m_write ? "write, " + std::to_string(size) + " bytes"
                                : done == &m_read  ? "read, " + std::to_string(size) + " bytes"
                                                   : "unknown packet");
        }
        if (!eventSeen)
            say("  completion", "no receive event in " + std::to_string(kWaitMs) + " ms");
        return eventSeen;
    }

private:
    HANDLE m_handle;
    HANDLE m_completions;
    OVERLAPPED m_wait{};
    OVERLAPPED m_write{};
    OVERLAPPED m_read{};
    DWORD m_mask = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: commevent COM<n>\n");
        return 2;
    }
    const std::string device = std::string("\\\\.\\") + argv[1];
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        say("open", errorText(GetLastError()));
        return 2;
    }
    // The library's settings: 8N1, no flow control, reads return what is there.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    const bool set =
        SetCommState(handle, &dcb) && SetCommTimeouts(handle, &timeouts) && SetCommMask(handle, EV_RXCHAR);
    say("settings", set ? "accepted" : errorText(GetLastError()));

    waitWithEvent(handle);

    HANDLE completions = CreateIoCompletionPort(handle, nullptr, 1, 0);
    if (!completions) {
        say("completion port", errorText(GetLastError()));
        return 2;
    }
    Port port(handle, completions);

    // The library's order: wait for a byte, write the command, learn of the reply from the wait.
    port.startWait("receive wait, nothing sent yet");
    port.write(kCommand, sizeof kCommand - 1);
    bool eventSeen = port.drain();

    COMSTAT status{};
    ClearCommError(handle, nullptr, &status);
    say("bytes waiting", std::to_string(status.cbInQue));

    // With the reply already waiting the wait ends at once; Windows still queues its packet.
    port.startWait("receive wait, reply waiting");
    eventSeen = port.drain() || eventSeen;

    // The reply is there for a plain read, whose packet does come.
    say("read", port.read());
    port.drain();

    CloseHandle(completions);
    CloseHandle(handle);
    say("result", eventSeen ? "the receive event came" : "the receive event never came");
    return eventSeen ? 0 : 1;
}
