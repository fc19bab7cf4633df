#pragma once

// Clang's thread-safety attributes, so that -Wthread-safety checks which lock guards which state
// and who must (or must not) hold it. Other compilers have none of them: the macros expand to
// nothing there.
#if defined(__clang__)
#define TAVRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRIN_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define TAVRIN_CAPABILITY(name) TAVRIN_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock from their construction to their destruction.
#define TAVRIN_SCOPED_CAPABILITY TAVRIN_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define TAVRIN_GUARDED_BY(lock) TAVRIN_THREAD_ANNOTATION(guarded_by(lock))
// A function called only with the locks held.
#define TAVRIN_REQUIRES(...) TAVRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called only without the locks held: it takes them itself, or calls out of the object.
#define TAVRIN_EXCLUDES(...) TAVRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks (or, on a scoped lock, its own lock again).
#define TAVRIN_ACQUIRE(...) TAVRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives the locks (or, on a scoped lock, its own lock) back.
#define TAVRIN_RELEASE(...) TAVRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis skips: its access needs no lock for a reason the attributes cannot say.
#define TAVRIN_NO_THREAD_SAFETY_ANALYSIS TAVRIN_THREAD_ANNOTATION(no_thread_safety_analysis)
