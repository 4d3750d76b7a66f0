// The credential store on macOS: the Keychain (generic passwords of the service).
#include "store/credential_backend.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace ostrel::credential_backend {

namespace {

// The caller owns the returned string and must CFRelease it. The length is passed explicitly, so
// no terminator is needed; bytes that are not valid UTF-8 give null.
CFStringRef make_cf_string(const std::string& text) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Class, service and account together pick out one item, so lookup, update, add and delete all
// start from this same query. The caller releases it.
CFMutableDictionaryRef make_query(const std::string& name) {
  CFMutableDictionaryRef query =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef service = make_cf_string(SERVICE);
  CFStringRef account = make_cf_string(name);
  CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query, kSecAttrService, service);
  CFDictionarySetValue(query, kSecAttrAccount, account);
  // The dictionary was created with the CFType callbacks and holds its own references, so the
  // local ones can go here.
  CFRelease(service);
  CFRelease(account);
  return query;
}

StoreAnswer keychain_lookup(const std::string& name) {
  CFMutableDictionaryRef query = make_query(name);
  CFDictionarySetValue(query, kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query, kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef data = nullptr;
  OSStatus status = SecItemCopyMatching(query, &data);
  CFRelease(query);
  StoreAnswer answer;
  // A missing item is still an answer: ok without a value. Any other failure leaves ok false,
  // which makes keyring_lookup keep this process on the fallback file.
  if (status == errSecItemNotFound) {
    answer.ok = true;
  } else if (status == errSecSuccess && data != nullptr) {
    CFDataRef bytes = static_cast<CFDataRef>(data);
    answer.ok = true;
    answer.value = std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                               static_cast<size_t>(CFDataGetLength(bytes)));
  }
  // SecItemCopyMatching hands over ownership of the result; its bytes are already copied into the
  // answer by now.
  if (data != nullptr) CFRelease(data);
  return answer;
}

StoreAnswer keychain_store(const std::string& name, const std::string& value) {
  CFMutableDictionaryRef query = make_query(name);
  StoreAnswer answer;
  if (value.empty()) {
    OSStatus status = SecItemDelete(query);
    // Removing an item that is not there counts as done, so a repeated deletion succeeds.
    answer.ok = status == errSecSuccess || status == errSecItemNotFound;
  } else {
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()), static_cast<CFIndex>(value.size()));
    CFMutableDictionaryRef update =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(update, kSecValueData, data);
    // Update comes first because SecItemAdd refuses an item that already exists. The new secret
    // sits in its own dictionary, as the query may only describe which item to change.
    OSStatus status = SecItemUpdate(query, update);
    if (status == errSecItemNotFound) {
      // For the add, the query doubles as the new item's attributes, so it now needs the secret
      // too.
      CFDictionarySetValue(query, kSecValueData, data);
      status = SecItemAdd(query, nullptr);
    }
    answer.ok = status == errSecSuccess;
    CFRelease(update);
    CFRelease(data);
  }
  CFRelease(query);
  return answer;
}

}  // namespace

// A Keychain access prompt that nobody answers counts as no answer.
StoreAnswer platform_lookup(const std::string& name) {
  // The name is captured by copy because the worker may outlive this call. There is no cancel
  // function, so an abandoned lookup runs on until the Keychain returns.
  return with_time_limit([name] { return keychain_lookup(name); }, {});
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  return with_time_limit([name, value] { return keychain_store(name, value); }, {});
}

}  // namespace ostrel::credential_backend
