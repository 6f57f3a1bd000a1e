#pragma once

#include "hearthstone/HearthstoneHandler.h"

// A Hearthstone handler that counts what reaches its reassembler, so that a test can wait until
// a write has been read. Lives in the test's thread; no signals or slots of its own.
class CountingHandler : public HearthstoneHandler {
public:
    using HearthstoneHandler::HearthstoneHandler;

    void parseData(const char* data, int length) override
    {
        if (length > 0)
            bytesParsed += length;
        HearthstoneHandler::parseData(data, length);
    }

    qint64 bytesParsed = 0;
};
