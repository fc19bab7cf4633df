// COM basics: the task allocator, SHStrDupW, QISearch and CoCreateInstance over the class table.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/posix/standin/standin_internal.h"
#include "platform/winapi/windows_text.h"

namespace tavrin::standin {

namespace {

std::atomic<std::size_t> outstandingAllocations{0};

struct ClassTable {
  std::mutex lock;
  std::vector<std::pair<CLSID, ComPtr<IClassFactory>>> classes;
};

// Never destroyed: releasing factories during static destruction could call into unloaded code.
ClassTable& Classes() {
  static ClassTable* table = new ClassTable;
  return *table;
}

std::string GuidText(REFGUID guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace

std::size_t OutstandingAllocations() { return outstandingAllocations.load(); }

bool RegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
  if (factory == nullptr) return false;
  ComPtr<IClassFactory> added = ComPtr<IClassFactory>::Share(factory);
  // Released outside the table lock, as the end of a factory may call back into COM.
  ComPtr<IClassFactory> replaced;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    bool found = false;
    for (auto& entry : table.classes) {
      if (entry.first == clsid) {
        replaced = std::exchange(entry.second, std::move(added));
        found = true;
        break;
      }
    }
    if (!found) table.classes.emplace_back(clsid, std::move(added));
  }
  return true;
}

bool RevokeClassObject(REFCLSID clsid) {
  ComPtr<IClassFactory> removed;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
      if (it->first == clsid) {
        removed = std::move(it->second);
        table.classes.erase(it);
        break;
      }
    }
  }
  return removed != nullptr;
}

void ClearClassTable() {
  std::vector<std::pair<CLSID, ComPtr<IClassFactory>>> removed;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    removed.swap(table.classes);
  }
}

}  // namespace tavrin::standin

using tavrin::standin::Call;
using tavrin::standin::internal::FaultResult;
using tavrin::standin::internal::Record;
using tavrin::standin::internal::TakeFault;

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
  if (TakeFault(Call::CoTaskMemAlloc)) return nullptr;
  void* block = std::malloc(cb == 0 ? 1 : cb);
  if (block != nullptr) ++tavrin::standin::outstandingAllocations;
  return block;
}

void WINAPI CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  --tavrin::standin::outstandingAllocations;
  std::free(pv);
}

HRESULT WINAPI SHStrDupW(LPCWSTR psz, LPWSTR* ppwsz) {
  if (ppwsz == nullptr) return E_INVALIDARG;
  *ppwsz = nullptr;
  if (const auto fault = TakeFault(Call::SHStrDupW)) return FaultResult(*fault);
  if (psz == nullptr) return E_INVALIDARG;
  const std::size_t bytes = (tavrin::WindowsTextLength(psz) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, psz, bytes);
  *ppwsz = copy;
  return S_OK;
}

HRESULT WINAPI QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (that == nullptr || pqit == nullptr) return E_NOINTERFACE;
  const QITAB* match = nullptr;
  for (const QITAB* entry = pqit; entry->piid != nullptr; ++entry) {
    if (*entry->piid == riid) {
      match = entry;
      break;
    }
  }
  if (match == nullptr && riid == IID_IUnknown && pqit->piid != nullptr) match = pqit;
  if (match == nullptr) return E_NOINTERFACE;
  auto* found = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + match->dwOffset);
  found->AddRef();
  *ppv = found;
  return S_OK;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  Record("CoCreateInstance " + tavrin::standin::GuidText(rclsid));
  if (const auto fault = TakeFault(Call::CoCreateInstance)) return FaultResult(*fault);
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  tavrin::ComPtr<IClassFactory> factory;
  {
    auto& table = tavrin::standin::Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& entry : table.classes) {
      if (entry.first == rclsid) {
        factory = tavrin::ComPtr<IClassFactory>::Share(entry.second.Get());
        break;
      }
    }
  }
  if (factory == nullptr) return REGDB_E_CLASSNOTREG;
  // Outside the table lock: a factory may create further objects through CoCreateInstance.
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

}  // extern "C"
