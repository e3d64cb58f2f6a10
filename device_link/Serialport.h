#pragma once

// CONTRACT (to be completed by the serial-port work): the public operations below are
// used by the rest of the program and must keep these signatures.

namespace platform {
class SerialApi;
}

class TSerialPort {
public:
    TSerialPort();                                   // on the real POSIX serial functions
    explicit TSerialPort(platform::SerialApi& api);  // on a seam of the caller's (tests)
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    bool Open(int port, int baud);
    bool Close();
    bool IsOpened() const;
    bool WriteCommByte(unsigned char b);
    int SendData(const char* data, int length);
    int ReadDataWaiting();
    int ReadData(void* buffer, int limit);
};
