#include "store_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/store_platform.h"
#include "schema.h"
#include "sqlite_handle.h"

namespace ostrabel::inventory {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& path) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::int32_t BigEndian32(const unsigned char* bytes) {
    return static_cast<std::int32_t>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
}

std::string Hex32(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// SQLite's header: the magic text, then at offset 60 the user version and at
// 68 the application id, both big-endian.
constexpr char kMagic[] = "SQLite format 3";
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kUserVersionOffset = 60;
constexpr std::size_t kApplicationIdOffset = 68;

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(fs::path::preferred_separator == L'\\' ? "\\/" : "/");
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

StoreHeader InspectStoreFile(const std::string& path, Operation operation, int knownVersion) {
    const auto notAStore = [&](const std::string& what) {
        return StoreError(FaultKind::NotAStore, operation, path, "not an inventory of ostrabel (" + what + ")");
    };
    std::error_code error;
    const fs::file_status status = fs::status(PathOf(path), error);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (error) {
        const bool denied = error == std::errc::permission_denied;
        throw StoreError(denied ? FaultKind::NoPermission : FaultKind::System, operation, path,
                         (denied ? "no permission to look at it (" : "cannot look at it (") + error.message() + ")");
    }
    if (status.type() == fs::file_type::directory) {
        throw notAStore("a folder");
    }
    if (status.type() != fs::file_type::regular) {
        throw notAStore("not a regular file");
    }
    std::string head;
    try {
        head = ReadFileHead(path, kHeaderSize);
    } catch (const SqliteFailure& failure) {
        if (ClassifySystemError(failure.systemError()) == SystemFault::NoPermission) {
            throw StoreError(FaultKind::NoPermission, operation, path, "no permission to read it");
        }
        throw StoreError(FaultKind::System, operation, path, std::string(failure.what()));
    }
    const auto* header = reinterpret_cast<const unsigned char*>(head.data());
    if (head.empty()) {
        throw notAStore("an empty file");
    }
    if (head.size() < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        throw notAStore("another format: not an SQLite database");
    }
    StoreHeader found{true, BigEndian32(&header[kApplicationIdOffset]), BigEndian32(&header[kUserVersionOffset])};
    if (found.applicationId != kApplicationId) {
        throw notAStore("an SQLite database of another program, application id " + Hex32(found.applicationId));
    }
    if (found.schemaVersion > knownVersion) {
        throw StoreError(FaultKind::NewerSchema, operation, path,
                         "made by a newer ostrabel: schema version " + std::to_string(found.schemaVersion) +
                             ", this one knows up to " + std::to_string(knownVersion));
    }
    return found;
}

}  // namespace ostrabel::inventory
