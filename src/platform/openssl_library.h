#pragma once

namespace tavrin {

// Sets OpenSSL up for the module before anything else uses it: no configuration file is read (the
// static library would otherwise load one from its compiled-in folder or from OPENSSL_CONF, and
// with it any provider module it names, inside LogonUI) and no exit handler is registered (the
// module may be unloaded before the host exits). Once per process, safe from any thread; false when
// OpenSSL could not be initialised.
bool InitializeOpenSsl() noexcept;

// Frees what OpenSSL keeps for the calling thread. The static library has no DLL_THREAD_DETACH of
// its own, so every thread of ours calls this before it ends.
void EndOpenSslOnThisThread() noexcept;

}  // namespace tavrin
