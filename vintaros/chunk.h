// Cutting a decimal list into the pieces that each become one word.
#pragma once

#include <cstddef>
#include <string_view>

// Takes the input in blocks of any size and hands on its chunks: a line with
// its line feed, or chunker::length characters of a longer line, counted
// after every carriage return has been dropped. A 0x1a byte ends the input.
// The chunker keeps a chunk that a block leaves unfinished, so where the
// reads happen to divide the bytes (a CR LF split in two, say) changes
// nothing.
class chunker {
public:
    // The most characters a chunk holds, the line feed counted. Longer
    // lines are cut into pieces of this length, each read as a number of
    // its own.
    static constexpr std::size_t length = 31;

    // Takes the next n bytes and calls emit(std::string_view) for each chunk
    // they complete. Returns false at a 0x1a: nothing after it is input.
    template <class Emit>
    bool feed(const char* p, std::size_t n, Emit&& emit)
    {
        for (const char* end = p + n; p != end;)
            if (!(p = feed_one(p, end, emit)))
                return false;
        return true;
    }

    // Takes bytes from p up to end or until one chunk is complete, which it
    // hands to emit. Returns where it stopped, or nullptr at a 0x1a.
    template <class Emit>
    const char* feed_one(const char* p, const char* end, Emit&& emit)
    {
        for (; p != end; p++) {
            char c = *p;
            if (c == '\r')
                continue;
            if (c == '\x1a')
                return nullptr;
            str_[len_++] = c;
            if (c == '\n' || len_ == sizeof str_) {
                emit(std::string_view(str_, len_));
                len_ = 0;
                return p + 1;
            }
        }
        return p;
    }

    // Whether the next byte starts a new chunk.
    bool between_chunks() const
    {
        return len_ == 0;
    }

    // The input has ended: a last line without a line feed is a chunk too.
    template <class Emit>
    void finish(Emit&& emit)
    {
        if (len_ > 0)
            emit(std::string_view(str_, len_));
        len_ = 0;
    }

private:
    char str_[length];
    std::size_t len_ = 0;
};
