// The little COM the backend needs without a template library: an owning interface pointer,
// and the reference count and QueryInterface of the objects it hands to the system.
#pragma once

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <atomic>
#include <utility>

namespace valdrun::platform::win32 {

// An owning COM pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  static Com retain(T* borrowed) {
    if (borrowed) borrowed->AddRef();
    return Com(borrowed);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    *this = Com();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// An object that implements one interface (besides IUnknown) and lives as long as anyone
// holds a reference; it starts with one, which the creator owns. Callers may be on any
// thread.
template <typename Interface, const IID* Iid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace valdrun::platform::win32
