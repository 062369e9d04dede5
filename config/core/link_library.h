// Where the presenter's binding to the link comes from, and the one owner of
// the loaded module.  The program loads the library from a file beside it;
// the presenter's tests hand in entry points of their own.
#pragma once

#include <string>
#include <vector>

#include "dll_call.h"
#include "link_loader.h"
#include "platform/dynamic_library.h"

namespace ostrabel::config {

class LinkLibrary {
public:
    virtual ~LinkLibrary() = default;

    // The library's file name, as the operator is told it.
    virtual std::string FileName() const = 0;
    // Loads the library; a null handle with the reasons when it cannot.
    virtual LoadedLibrary Load() = 0;
    // Resolves the exports into `call`, whose FLibHandle is the loaded
    // module: TDllCall::LoadFunctions, with its rule that a module lacking
    // one of the first two exports is unloaded at once (libraryUnloaded).
    virtual bool Bind(TDllCall& call) = 0;
    // Unloads a module that Load returned.
    virtual void Unload(platform::LibraryHandle handle) = 0;
};

// The link library file, tried at absolute paths in order.
class FileLinkLibrary : public LinkLibrary {
public:
    explicit FileLinkLibrary(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}

    std::string FileName() const override { return platform::LinkLibraryFileName(); }
    LoadedLibrary Load() override { return LoadFirstLibrary(candidates_); }
    bool Bind(TDllCall& call) override { return call.LoadFunctions(); }
    void Unload(platform::LibraryHandle handle) override { platform::UnloadLibrary(handle); }

private:
    std::vector<std::string> candidates_;
};

// Owns a loaded module until it is unloaded, once: by Unload, by the
// destructor, or by the binding itself, which Forget records.
class LoadedModule {
public:
    LoadedModule() = default;
    LoadedModule(LinkLibrary& library, platform::LibraryHandle handle) : library_(&library), handle_(handle) {}
    ~LoadedModule() { Unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    LoadedModule(LoadedModule&& other) noexcept { *this = std::move(other); }
    LoadedModule& operator=(LoadedModule&& other) noexcept {
        if (this != &other) {
            Unload();
            library_ = other.library_;
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }

    bool loaded() const { return handle_ != nullptr; }
    platform::LibraryHandle handle() const { return handle_; }

    void Unload() {
        if (handle_ != nullptr) {
            library_->Unload(handle_);
            handle_ = nullptr;
        }
    }
    // The module was unloaded by someone else: never unload it again.
    void Forget() { handle_ = nullptr; }

private:
    LinkLibrary* library_ = nullptr;
    platform::LibraryHandle handle_ = nullptr;
};

}  // namespace ostrabel::config
