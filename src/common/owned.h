// Small owners for what a function opens or allocates and must give back on every path out.
// Records that several threads share keep raw handles: they are closed at a point the threads
// agree on, and a destructor run at a scope's end or at exit could close one under a thread
// still using it.
#pragma once
#include <windows.h>

#include <cstddef>
#include <utility>

// A kernel handle with the "none" value of the call that made it: file and device opens
// answer INVALID_HANDLE_VALUE, most other calls null.
template <typename Kind> class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : value(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }

    HANDLE get() const { return value; }
    bool valid() const { return value != Kind::none() && value != nullptr; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    HANDLE release() { return std::exchange(value, Kind::none()); }
    void reset(HANDLE handle = Kind::none()) {
        if (valid())
            CloseHandle(value);
        value = handle;
    }

  private:
    HANDLE value = Kind::none();
};

struct FileHandleKind {
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
};
struct KernelHandleKind {
    static HANDLE none() { return nullptr; }
};
// CreateFileW, CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE means none.
using FileHandle = UniqueHandle<FileHandleKind>;
// Events, threads, mutexes, tokens, mappings: null means none.
using KernelHandle = UniqueHandle<KernelHandleKind>;

// A GDI object this code created, deleted when it goes.
template <typename Object> class GdiObject {
  public:
    GdiObject() = default;
    explicit GdiObject(Object object) : value(object) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Object get() const { return value; }
    explicit operator bool() const { return value != nullptr; }
    void reset(Object object = nullptr) {
        if (value)
            DeleteObject(value);
        value = object;
    }

  private:
    Object value = nullptr;
};

// Selects an object into a device context for one scope and puts the previous one back, so
// that the object is no longer selected when it is deleted.
class SelectedObject {
  public:
    SelectedObject(HDC dc, HGDIOBJ object)
        : context(dc), previous(object ? SelectObject(dc, object) : nullptr) {}
    ~SelectedObject() {
        if (previous)
            SelectObject(context, previous);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

  private:
    HDC context;
    HGDIOBJ previous;
};
