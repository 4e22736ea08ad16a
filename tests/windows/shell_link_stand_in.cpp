// A shell link object that keeps the properties set through its property
// store, for the installer tests under Wine, whose own link object takes them
// and drops them (Wine 8): it stands in for CLSID_ShellLink in the tests' own
// prefix and hands everything but the property store to Wine's link object,
// then writes the properties into the saved file as Windows does.
#include <windows.h>
// After windows.h, which these need.
#include <objidl.h>
#include <propsys.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/com_object.hpp"
#include "shell_link_file.hpp"

namespace quorvane {
namespace {

// Counts the ShellLink objects for DllCanUnloadNow; atomic because objects may be made and
// released on different threads.
std::atomic<long> live_objects = 0;

// Properties go through three steps: SetValue changes pending_, Commit copies it to committed_,
// and Save writes committed_ into the file. A caller that leaves out Commit, or commits after
// saving, gets a file without its changes.
class ShellLink final
    : public platform::win32::ComObject<
          platform::win32::ComInterface<IShellLinkW, &IID_IShellLinkW>,
          platform::win32::ComInterface<IPersistFile, &IID_IPersistFile, &IID_IPersist>,
          platform::win32::ComInterface<IPropertyStore, &IID_IPropertyStore>> {
 public:
  // Takes over the caller's reference to each of the two interfaces, which belong to the same
  // wrapped object; the destructor gives both back.
  ShellLink(IShellLinkW* link, IPersistFile* file) : link_(link), file_(file) { ++live_objects; }
  ~ShellLink() override {
    file_->Release();
    link_->Release();
    --live_objects;
  }

  // IShellLinkW: Wine's.
  HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int size, WIN32_FIND_DATAW* data,
                                    DWORD flags) override {
    return link_->GetPath(file, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) override {
    return link_->GetIDList(list);
  }
  HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) override {
    return link_->SetIDList(list);
  }
  HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int size) override {
    return link_->GetDescription(name, size);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) override {
    return link_->SetDescription(name);
  }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR directory, int size) override {
    return link_->GetWorkingDirectory(directory, size);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR directory) override {
    return link_->SetWorkingDirectory(directory);
  }
  HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR arguments, int size) override {
    return link_->GetArguments(arguments, size);
  }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR arguments) override {
    return link_->SetArguments(arguments);
  }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD* key) override { return link_->GetHotkey(key); }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD key) override { return link_->SetHotkey(key); }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int* show) override { return link_->GetShowCmd(show); }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int show) override { return link_->SetShowCmd(show); }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR path, int size, int* index) override {
    return link_->GetIconLocation(path, size, index);
  }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR path, int index) override {
    return link_->SetIconLocation(path, index);
  }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR path, DWORD reserved) override {
    return link_->SetRelativePath(path, reserved);
  }
  HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) override {
    return link_->Resolve(window, flags);
  }
  HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) override { return link_->SetPath(file); }

  // IPersistFile: Wine's, and the properties added to what it saves.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override { return file_->GetClassID(id); }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return file_->IsDirty(); }
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, DWORD mode) override {
    return file_->Load(name, mode);
  }
  // Works in two passes: the wrapped object writes the file, then its bytes are read back and
  // written again with the property block added. With nothing committed, the first pass is the
  // whole save and its result is returned as it is.
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR name, BOOL remember) override {
    const HRESULT saved = file_->Save(name, remember);
    if (FAILED(saved) || committed_.empty()) return saved;
    std::vector<std::uint8_t> link;
    {
      // The inner scope closes the reading stream before the same file is opened for writing.
      std::ifstream in(name, std::ios::binary);
      link.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto written = link_with_properties(link, committed_);
    // This comes before the file is truncated, so a link that cannot be parsed, or could not be
    // read back, stays as the wrapped object saved it.
    if (!written) return E_FAIL;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(written->data()),
              static_cast<std::streamsize>(written->size()));
    return out ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR name) override {
    return file_->SaveCompleted(name);
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name) override { return file_->GetCurFile(name); }

  // IPropertyStore: text values only, which is all a shortcut's ID needs.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = static_cast<DWORD>(pending_.size());
    return S_OK;
  }
  // Indexes follow the order of pending_, which changes when SetValue replaces a property: the
  // replaced one moves to the end.
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (index >= pending_.size()) return E_INVALIDARG;
    *key = {pending_[index].format, pending_[index].id};
    return S_OK;
  }
  // Answers from pending_, so a value can be read back before Commit. An unknown key is no error:
  // the caller gets S_OK with the empty variant set on the first line.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    PropVariantInit(value);
    for (const StringProperty& property : pending_) {
      if (!IsEqualGUID(property.format, key.fmtid) || property.id != key.pid) continue;
      const std::size_t bytes = (property.value.size() + 1) * sizeof(wchar_t);
      // The caller frees the text with PropVariantClear, which expects the COM task allocator.
      // Four characters take (4 + 1) * 2 = 10 bytes with the terminator.
      value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
      if (value->pwszVal == nullptr) return E_OUTOFMEMORY;
      std::memcpy(value->pwszVal, property.value.c_str(), bytes);
      // The type is set only once the text is in place, so when memory runs out the variant is
      // still empty and can be cleared.
      value->vt = VT_LPWSTR;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    if (value.vt != VT_LPWSTR || value.pwszVal == nullptr) return E_NOTIMPL;
    // Removing the old entry first keeps one entry per key, so the last value set wins and
    // GetCount does not count a key twice.
    std::erase_if(pending_, [&](const StringProperty& property) {
      return IsEqualGUID(property.format, key.fmtid) && property.id == key.pid;
    });
    pending_.push_back({key.fmtid, key.pid, value.pwszVal});
    return S_OK;
  }
  // Takes a snapshot and touches no file. Later SetValue calls stay out of Save until the next
  // Commit.
  HRESULT STDMETHODCALLTYPE Commit() override {
    committed_ = pending_;
    return S_OK;
  }

 private:
  // Both are owned references, released in the destructor.
  IShellLinkW* link_;
  IPersistFile* file_;
  std::vector<StringProperty> pending_;
  std::vector<StringProperty> committed_;
};

// Wine's own link object, from shell32 itself rather than through the
// registration this library takes over.
HRESULT wine_shell_link(IShellLinkW** link) {
  // CoCreateInstance would lead back to the factory below, which calls this function, and never
  // end. The object handed back runs code in shell32, so the module has to stay loaded; nothing
  // here frees it.
  const HMODULE shell = LoadLibraryW(L"shell32.dll");
  const auto get_class = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(shell, "DllGetClassObject")));
  if (get_class == nullptr) return E_FAIL;
  IClassFactory* factory = nullptr;
  HRESULT result =
      get_class(CLSID_ShellLink, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(result)) return result;
  result = factory->CreateInstance(nullptr, IID_IShellLinkW, reinterpret_cast<void**>(link));
  // The factory is done with whether or not it made a link; a link holds its own reference.
  factory->Release();
  return result;
}

// Makes the wrapped link first and a ShellLink around it second. It has no state, so one static
// instance serves all callers and reference counting is left out.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    if (!IsEqualIID(wanted, IID_IUnknown) && !IsEqualIID(wanted, IID_IClassFactory)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    return S_OK;
  }
  // Fixed answers, because the static instance is not deleted through its count; QueryInterface
  // can therefore hand out the pointer without calling AddRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID wanted, void** object) override {
    *object = nullptr;
    // An outer object would need its own unknown woven into this one, which ShellLink does not
    // offer.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IShellLinkW* link = nullptr;
    HRESULT result = wine_shell_link(&link);
    if (FAILED(result)) return result;
    IPersistFile* file = nullptr;
    // Fetched now because ShellLink keeps both interfaces. Until it exists, each failure has to
    // release by hand what was obtained so far.
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (FAILED(result)) {
      link->Release();
      return result;
    }
    // The nothrow form turns failed allocation into a null pointer, since an exception must not
    // cross a COM call.
    auto* made = new (std::nothrow) ShellLink(link, file);
    if (made == nullptr) {
      file->Release();
      link->Release();
      return E_OUTOFMEMORY;
    }
    result = made->QueryInterface(wanted, object);
    // Drops the reference held since creation. After a successful query the caller's own keeps the
    // object alive; after a failed one the object goes, and its destructor releases link and file.
    made->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace
}  // namespace quorvane

// COM calls this export after loading the library for a registered class. Only the shell link's
// class is served, and the interface asked for here is the factory's, not the link's.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID id, REFIID wanted,
                                                                  void** object) {
  if (!IsEqualCLSID(id, CLSID_ShellLink)) return CLASS_E_CLASSNOTAVAILABLE;
  return quorvane::factory.QueryInterface(wanted, object);
}

// S_OK allows COM to unload the library, whose code a live link still needs: with two links alive
// the answer is S_FALSE until both are released.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  return quorvane::live_objects == 0 ? S_OK : S_FALSE;
}
