// A pointer and a length, as the SDK passes buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {

template <class T>
class Span {
  public:
    constexpr Span() = default;
    constexpr Span(T* data, size_t size) : mData(data), mSize(size) {}
    template <size_t N>
    constexpr Span(T (&array)[N]) : mData(array), mSize(N) {}

    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return mSize; }
    constexpr bool empty() const { return mSize == 0; }
    constexpr T* begin() const { return mData; }
    constexpr T* end() const { return mData + mSize; }
    constexpr T& operator[](size_t index) const { return mData[index]; }
    // Shrinks the view to its first `size` elements (never grows it).
    void reduce_size(size_t size) {
        if (size < mSize) mSize = size;
    }

  private:
    T* mData = nullptr;
    size_t mSize = 0;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;

}  // namespace chip
