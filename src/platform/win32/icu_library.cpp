// ICU's C functions as the web foundations call them, forwarded to the system's icu.dll
// (Windows 10 version 1903 and later export ICU's C API from it under unversioned names). The
// library is loaded from the system folder when an ICU function is first called, and every name
// is looked up then, once: a Windows without icu.dll, or with one that lacks a name, still
// starts, and each ICU call that takes a UErrorCode fails through it with
// U_MISSING_RESOURCE_ERROR. The functions without one are reached only after u_init has said
// that ICU is there (web/icu_availability.hpp).
//
// These definitions are the only ones the Windows build has, so an ICU function the program
// starts to use fails to link until it is added here.

#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uidna.h>
#include <unicode/uregex.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os_error.hpp"

// Every ICU function the program calls.
#define QUORVANE_ICU_FUNCTIONS(X) \
  X(u_errorName)                  \
  X(u_foldCase)                   \
  X(u_getPropertyValueEnum)       \
  X(u_getPropertyValueName)       \
  X(u_hasBinaryProperty)          \
  X(u_init)                       \
  X(u_strFromUTF8WithSub)         \
  X(u_strToUTF8WithSub)           \
  X(uidna_close)                  \
  X(uidna_nameToASCII)            \
  X(uidna_nameToUnicode)          \
  X(uidna_openUTS46)              \
  X(uregex_clone)                 \
  X(uregex_close)                 \
  X(uregex_end)                   \
  X(uregex_groupCount)            \
  X(uregex_lookingAt)             \
  X(uregex_open)                  \
  X(uregex_setStackLimit)         \
  X(uregex_setText)               \
  X(uregex_setTimeLimit)          \
  X(uregex_start)                 \
  X(uset_add)                     \
  X(uset_addAll)                  \
  X(uset_addRange)                \
  X(uset_applyIntPropertyValue)   \
  X(uset_close)                   \
  X(uset_complement)              \
  X(uset_contains)                \
  X(uset_freeze)                  \
  X(uset_getItem)                 \
  X(uset_getItemCount)            \
  X(uset_isEmpty)                 \
  X(uset_open)                    \
  X(uset_openEmpty)               \
  X(uset_removeAll)               \
  X(uset_retainAll)

namespace {

enum class IcuFunction : std::size_t {
#define QUORVANE_ICU_FUNCTION_ID(name) name,
  QUORVANE_ICU_FUNCTIONS(QUORVANE_ICU_FUNCTION_ID)
#undef QUORVANE_ICU_FUNCTION_ID
};

// The names icu.dll exports them under, in the order of IcuFunction.
constexpr std::array kIcuFunctionNames = {
#define QUORVANE_ICU_FUNCTION_NAME(name) #name,
    QUORVANE_ICU_FUNCTIONS(QUORVANE_ICU_FUNCTION_NAME)
#undef QUORVANE_ICU_FUNCTION_NAME
};

// icu.dll's entry points, all of them or none.
struct IcuEntryPoints {
  std::array<FARPROC, kIcuFunctionNames.size()> functions{};
  bool complete = false;
};

// Loaded on the first call, by one thread while any others wait. The library stays loaded for
// the life of the process: ICU objects held by statics are closed through it at exit.
const IcuEntryPoints& icu_entry_points() {
  static const IcuEntryPoints entry_points = [] {
    IcuEntryPoints loaded;
    // Only the system's own copy, never one planted beside the program or on the search path.
    const HMODULE library = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
      const std::string reason =
          quorvane::platform::os_error_text(static_cast<int>(GetLastError()));
      std::fprintf(stderr, "quorvane: icu.dll could not be loaded, so there is no ICU: %s\n",
                   reason.c_str());
      return loaded;
    }
    for (std::size_t index = 0; index < loaded.functions.size(); ++index) {
      loaded.functions[index] = GetProcAddress(library, kIcuFunctionNames[index]);
      if (loaded.functions[index] == nullptr) {
        std::fprintf(stderr, "quorvane: icu.dll has no %s, so there is no ICU\n",
                     kIcuFunctionNames[index]);
        FreeLibrary(library);
        return IcuEntryPoints{};
      }
    }
    loaded.complete = true;
    return loaded;
  }();
  return entry_points;
}

// Whether ICU is there; when it is not, fails the call through `status` as ICU would fail it
// (an error already set stays).
bool icu_loaded(UErrorCode* status) {
  if (icu_entry_points().complete) return true;
  if (U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
  return false;
}

// icu.dll's function `id`, of the type `Function` its declaration in ICU's headers gives.
template <typename Function>
Function icu_function(IcuFunction id) {
  const IcuEntryPoints& entry_points = icu_entry_points();
  if (!entry_points.complete) {
    // Calling through a missing entry point would jump to address 0; this says who went wrong.
    std::fprintf(stderr, "quorvane: %s called without ICU, which must be asked for first\n",
                 kIcuFunctionNames[static_cast<std::size_t>(id)]);
    std::abort();
  }
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(entry_points.functions[static_cast<std::size_t>(id)]));
}

}  // namespace

// The function of icu.dll that the definition it is used in stands for.
#define QUORVANE_ICU(name) icu_function<decltype(&name)>(IcuFunction::name)

U_CAPI void U_EXPORT2 u_init(UErrorCode* status) {
  if (icu_loaded(status)) QUORVANE_ICU(u_init)(status);
}

U_CAPI const char* U_EXPORT2 u_errorName(UErrorCode code) {
  return QUORVANE_ICU(u_errorName)(code);
}

U_CAPI UChar32 U_EXPORT2 u_foldCase(UChar32 c, uint32_t options) {
  return QUORVANE_ICU(u_foldCase)(c, options);
}

U_CAPI int32_t U_EXPORT2 u_getPropertyValueEnum(UProperty property, const char* alias) {
  return QUORVANE_ICU(u_getPropertyValueEnum)(property, alias);
}

U_CAPI const char* U_EXPORT2 u_getPropertyValueName(UProperty property, int32_t value,
                                                    UPropertyNameChoice name_choice) {
  return QUORVANE_ICU(u_getPropertyValueName)(property, value, name_choice);
}

U_CAPI UBool U_EXPORT2 u_hasBinaryProperty(UChar32 c, UProperty which) {
  return QUORVANE_ICU(u_hasBinaryProperty)(c, which);
}

U_CAPI UChar* U_EXPORT2 u_strFromUTF8WithSub(UChar* dest, int32_t dest_capacity,
                                             int32_t* dest_length, const char* src,
                                             int32_t src_length, UChar32 subchar,
                                             int32_t* substitutions, UErrorCode* status) {
  if (!icu_loaded(status)) return nullptr;
  return QUORVANE_ICU(u_strFromUTF8WithSub)(dest, dest_capacity, dest_length, src, src_length,
                                            subchar, substitutions, status);
}

U_CAPI char* U_EXPORT2 u_strToUTF8WithSub(char* dest, int32_t dest_capacity, int32_t* dest_length,
                                          const UChar* src, int32_t src_length, UChar32 subchar,
                                          int32_t* substitutions, UErrorCode* status) {
  if (!icu_loaded(status)) return nullptr;
  return QUORVANE_ICU(u_strToUTF8WithSub)(dest, dest_capacity, dest_length, src, src_length,
                                          subchar, substitutions, status);
}

U_CAPI UIDNA* U_EXPORT2 uidna_openUTS46(uint32_t options, UErrorCode* status) {
  if (!icu_loaded(status)) return nullptr;
  return QUORVANE_ICU(uidna_openUTS46)(options, status);
}

U_CAPI void U_EXPORT2 uidna_close(UIDNA* idna) {
  QUORVANE_ICU(uidna_close)(idna);
}

U_CAPI int32_t U_EXPORT2 uidna_nameToASCII(const UIDNA* idna, const UChar* name, int32_t length,
                                           UChar* dest, int32_t capacity, UIDNAInfo* info,
                                           UErrorCode* status) {
  if (!icu_loaded(status)) return 0;
  return QUORVANE_ICU(uidna_nameToASCII)(idna, name, length, dest, capacity, info, status);
}

U_CAPI int32_t U_EXPORT2 uidna_nameToUnicode(const UIDNA* idna, const UChar* name, int32_t length,
                                             UChar* dest, int32_t capacity, UIDNAInfo* info,
                                             UErrorCode* status) {
  if (!icu_loaded(status)) return 0;
  return QUORVANE_ICU(uidna_nameToUnicode)(idna, name, length, dest, capacity, info, status);
}

U_CAPI URegularExpression* U_EXPORT2 uregex_open(const UChar* pattern, int32_t pattern_length,
                                                 uint32_t flags, UParseError* parse_error,
                                                 UErrorCode* status) {
  if (!icu_loaded(status)) return nullptr;
  return QUORVANE_ICU(uregex_open)(pattern, pattern_length, flags, parse_error, status);
}

U_CAPI URegularExpression* U_EXPORT2 uregex_clone(const URegularExpression* regexp,
                                                  UErrorCode* status) {
  if (!icu_loaded(status)) return nullptr;
  return QUORVANE_ICU(uregex_clone)(regexp, status);
}

U_CAPI void U_EXPORT2 uregex_close(URegularExpression* regexp) {
  QUORVANE_ICU(uregex_close)(regexp);
}

U_CAPI void U_EXPORT2 uregex_setText(URegularExpression* regexp, const UChar* text,
                                     int32_t text_length, UErrorCode* status) {
  if (icu_loaded(status)) QUORVANE_ICU(uregex_setText)(regexp, text, text_length, status);
}

U_CAPI void U_EXPORT2 uregex_setTimeLimit(URegularExpression* regexp, int32_t limit,
                                          UErrorCode* status) {
  if (icu_loaded(status)) QUORVANE_ICU(uregex_setTimeLimit)(regexp, limit, status);
}

U_CAPI void U_EXPORT2 uregex_setStackLimit(URegularExpression* regexp, int32_t limit,
                                           UErrorCode* status) {
  if (icu_loaded(status)) QUORVANE_ICU(uregex_setStackLimit)(regexp, limit, status);
}

U_CAPI UBool U_EXPORT2 uregex_lookingAt(URegularExpression* regexp, int32_t start_index,
                                        UErrorCode* status) {
  if (!icu_loaded(status)) return false;
  return QUORVANE_ICU(uregex_lookingAt)(regexp, start_index, status);
}

U_CAPI int32_t U_EXPORT2 uregex_groupCount(URegularExpression* regexp, UErrorCode* status) {
  if (!icu_loaded(status)) return 0;
  return QUORVANE_ICU(uregex_groupCount)(regexp, status);
}

U_CAPI int32_t U_EXPORT2 uregex_start(URegularExpression* regexp, int32_t group,
                                      UErrorCode* status) {
  if (!icu_loaded(status)) return -1;
  return QUORVANE_ICU(uregex_start)(regexp, group, status);
}

U_CAPI int32_t U_EXPORT2 uregex_end(URegularExpression* regexp, int32_t group, UErrorCode* status) {
  if (!icu_loaded(status)) return -1;
  return QUORVANE_ICU(uregex_end)(regexp, group, status);
}

U_CAPI USet* U_EXPORT2 uset_openEmpty() {
  return QUORVANE_ICU(uset_openEmpty)();
}

U_CAPI USet* U_EXPORT2 uset_open(UChar32 start, UChar32 end) {
  return QUORVANE_ICU(uset_open)(start, end);
}

U_CAPI void U_EXPORT2 uset_close(USet* set) {
  QUORVANE_ICU(uset_close)(set);
}

U_CAPI void U_EXPORT2 uset_add(USet* set, UChar32 c) {
  QUORVANE_ICU(uset_add)(set, c);
}

U_CAPI void U_EXPORT2 uset_addRange(USet* set, UChar32 start, UChar32 end) {
  QUORVANE_ICU(uset_addRange)(set, start, end);
}

U_CAPI void U_EXPORT2 uset_addAll(USet* set, const USet* additional_set) {
  QUORVANE_ICU(uset_addAll)(set, additional_set);
}

U_CAPI void U_EXPORT2 uset_removeAll(USet* set, const USet* remove_set) {
  QUORVANE_ICU(uset_removeAll)(set, remove_set);
}

U_CAPI void U_EXPORT2 uset_retainAll(USet* set, const USet* retain) {
  QUORVANE_ICU(uset_retainAll)(set, retain);
}

U_CAPI void U_EXPORT2 uset_complement(USet* set) {
  QUORVANE_ICU(uset_complement)(set);
}

U_CAPI void U_EXPORT2 uset_freeze(USet* set) {
  QUORVANE_ICU(uset_freeze)(set);
}

U_CAPI void U_EXPORT2 uset_applyIntPropertyValue(USet* set, UProperty property, int32_t value,
                                                 UErrorCode* status) {
  if (icu_loaded(status)) QUORVANE_ICU(uset_applyIntPropertyValue)(set, property, value, status);
}

U_CAPI UBool U_EXPORT2 uset_contains(const USet* set, UChar32 c) {
  return QUORVANE_ICU(uset_contains)(set, c);
}

U_CAPI UBool U_EXPORT2 uset_isEmpty(const USet* set) {
  return QUORVANE_ICU(uset_isEmpty)(set);
}

U_CAPI int32_t U_EXPORT2 uset_getItemCount(const USet* set) {
  return QUORVANE_ICU(uset_getItemCount)(set);
}

U_CAPI int32_t U_EXPORT2 uset_getItem(const USet* set, int32_t item_index, UChar32* start,
                                      UChar32* end, UChar* str, int32_t str_capacity,
                                      UErrorCode* status) {
  if (!icu_loaded(status)) return 0;
  return QUORVANE_ICU(uset_getItem)(set, item_index, start, end, str, str_capacity, status);
}
