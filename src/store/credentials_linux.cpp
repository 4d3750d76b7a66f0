// The credential store on Linux: the Secret Service through libsecret.
#include "store/credential_backend.h"

#include <libsecret/secret.h>

namespace ostrel::credential_backend {

namespace {

// The generic schema with the attributes other Secret Service tools use, so the items can be
// seen with `secret-tool lookup service OstrelAssistant username gemini_api_key`.
const SecretSchema* schema() {
  static const SecretSchema value = {"org.freedesktop.Secret.Generic",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// The synchronous libsecret calls take a GCancellable; a call abandoned at the time limit is
// cancelled through it, which ends a D-Bus call that never gets an answer.
template <typename Call>
StoreAnswer with_timeout(Call call) {
  GCancellable* cancellable = g_cancellable_new();
  g_object_ref(cancellable);  // one reference for the worker
  StoreAnswer answer = with_time_limit(
      [cancellable, call] {
        StoreAnswer result = call(cancellable);
        g_object_unref(cancellable);
        return result;
      },
      [cancellable] { g_cancellable_cancel(cancellable); });
  g_object_unref(cancellable);
  return answer;
}

}  // namespace

StoreAnswer platform_lookup(const std::string& name) {
  return with_timeout([name](GCancellable* cancellable) {
    StoreAnswer answer;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", SERVICE, "username",
                                                name.c_str(), nullptr);
    if (error != nullptr) {
      g_error_free(error);
      if (secret != nullptr) secret_password_free(secret);
      return answer;
    }
    answer.ok = true;
    if (secret != nullptr) {
      answer.value = std::string(secret);
      secret_password_free(secret);
    }
    return answer;
  });
}

StoreAnswer platform_store(const std::string& name, const std::string& value) {
  return with_timeout([name, value](GCancellable* cancellable) {
    StoreAnswer answer;
    GError* error = nullptr;
    gboolean done = TRUE;
    if (value.empty()) {
      secret_password_clear_sync(schema(), cancellable, &error, "service", SERVICE, "username", name.c_str(), nullptr);
    } else {
      std::string label = std::string(SERVICE) + " " + name;
      done = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), cancellable,
                                        &error, "service", SERVICE, "username", name.c_str(), nullptr);
    }
    if (error != nullptr) {
      g_error_free(error);
      return answer;
    }
    answer.ok = done == TRUE;
    return answer;
  });
}

}  // namespace ostrel::credential_backend
