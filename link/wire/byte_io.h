// Bounds-checked big-endian access to byte buffers.  A read returns nullopt
// when the bytes it names do not lie wholly inside the buffer.  A write that
// would leave the buffer writes nothing and marks the writer as failed, and a
// failed writer writes nothing more, so a run of writes is checked once at
// its end.  Offsets are positions in the
// buffer, and no sum of an offset and a width can wrap.
//
// Plain C++20 with nothing of any platform, like the frame rules beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrabel {

// A field of a fixed layout: its first byte and its width in bytes.
struct Field {
    std::size_t offset;
    std::size_t width;

    constexpr std::size_t end() const { return offset + width; }
};

// True when `count` bytes from `offset` lie inside `size` bytes.
constexpr bool Fits(std::size_t size, std::size_t offset, std::size_t count) {
    return offset <= size && count <= size - offset;
}

class ByteReader {
public:
    constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    constexpr std::size_t size() const { return bytes_.size(); }

    constexpr std::optional<std::uint8_t> U8(std::size_t offset) const {
        if (!Fits(bytes_.size(), offset, 1)) {
            return std::nullopt;
        }
        return bytes_[offset];
    }

    constexpr std::optional<std::uint16_t> Be16(std::size_t offset) const {
        if (!Fits(bytes_.size(), offset, 2)) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
    }

    constexpr std::optional<std::uint32_t> Be32(std::size_t offset) const {
        if (!Fits(bytes_.size(), offset, 4)) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | bytes_[offset + i];
        }
        return value;
    }

    constexpr std::optional<std::span<const std::uint8_t>> Bytes(Field field) const {
        if (!Fits(bytes_.size(), field.offset, field.width)) {
            return std::nullopt;
        }
        return bytes_.subspan(field.offset, field.width);
    }

    // The text of a zero-padded field: its bytes up to the first zero byte,
    // or all of them when the text fills the field.
    std::optional<std::string> Text(Field field) const {
        const auto bytes = Bytes(field);
        if (!bytes) {
            return std::nullopt;
        }
        std::string text;
        for (const std::uint8_t b : *bytes) {
            if (b == 0) {
                break;
            }
            text.push_back(static_cast<char>(b));
        }
        return text;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class ByteWriter {
public:
    constexpr explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

    // False once any write did not fit.
    constexpr bool ok() const { return ok_; }

    constexpr ByteWriter& U8(std::size_t offset, std::uint8_t value) {
        if (Claim(offset, 1)) {
            out_[offset] = value;
        }
        return *this;
    }

    constexpr ByteWriter& Be16(std::size_t offset, std::uint16_t value) {
        if (Claim(offset, 2)) {
            out_[offset] = static_cast<std::uint8_t>(value >> 8);
            out_[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
        }
        return *this;
    }

    constexpr ByteWriter& Be32(std::size_t offset, std::uint32_t value) {
        if (Claim(offset, 4)) {
            for (std::size_t i = 0; i < 4; ++i) {
                out_[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
            }
        }
        return *this;
    }

    // Exactly `field.width` bytes; a source of another size is a failure.
    constexpr ByteWriter& Bytes(Field field, std::span<const std::uint8_t> bytes) {
        if (bytes.size() != field.width) {
            ok_ = false;
        } else if (Claim(field.offset, field.width)) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                out_[field.offset + i] = bytes[i];
            }
        }
        return *this;
    }

    // Copies `text` into the field, cut at the field's end.  The bytes after
    // a shorter text are left as they are: callers start from a zero-filled
    // buffer, so the field reads as the text followed by zero bytes.
    constexpr ByteWriter& Text(Field field, std::string_view text) {
        if (Claim(field.offset, field.width)) {
            const std::size_t count = text.size() < field.width ? text.size() : field.width;
            for (std::size_t i = 0; i < count; ++i) {
                out_[field.offset + i] = static_cast<std::uint8_t>(text[i]);
            }
        }
        return *this;
    }

private:
    constexpr bool Claim(std::size_t offset, std::size_t count) {
        if (ok_ && !Fits(out_.size(), offset, count)) {
            ok_ = false;
        }
        return ok_;
    }

    std::span<std::uint8_t> out_;
    bool ok_ = true;
};

}  // namespace ostrabel
