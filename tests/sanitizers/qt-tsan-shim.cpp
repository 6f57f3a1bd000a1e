// Preloaded into the ThreadSanitizer runs only (scripts/test-sanitizers.sh builds it).
//
// Qt's QMutex waits on a futex inside libQt5Core, which is not built with ThreadSanitizer: when a
// lock is contended, the hand-over from one thread to the next is invisible to it, and every
// access to data guarded by a QMutex is then reported as a race. Our code calls QMutex::lock,
// tryLock and unlock through the dynamic linker, so this library takes those calls, forwards them
// to Qt and tells ThreadSanitizer about the acquire and the release.
//
// The same holds for a worker QThread's end: QThread::quit, the thread's `finished` signal
// delivering deleteLater to an object living there, that object's destruction, and QThread::wait
// returning in the owner are ordered by Qt's internal locks only. The calls our code makes (or,
// for deleteLater, whose address our code hands to connect) are taken here too, and the order
// quit -> deleteLater in the thread, and ~QObject in the thread -> wait returning, is told to
// ThreadSanitizer, keyed by the QThread object.
//
// Nothing is suppressed: an access that is not ordered by one of these edges is still reported.
// Qt's version tag would tie this library to one Qt build; it only forwards calls.
#define QT_NO_VERSION_TAGGING
#include <QMutex>
#include <QThread>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// Weak, so that programs without ThreadSanitizer that inherit the preload (ctest, the X server)
// still start; there the calls are skipped.
extern "C" void __tsan_acquire(void* addr) __attribute__((weak));
extern "C" void __tsan_release(void* addr) __attribute__((weak));

namespace {

template <typename Fn>
Fn next(const char* symbol)
{
    void* fn = dlsym(RTLD_NEXT, symbol);
    if (!fn) {
        fprintf(stderr, "qt-tsan-shim: %s not found\n", symbol);
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

using LockFn = void (*)(QMutex*);
using TryLockFn = bool (*)(QMutex*, int);
using TryLockNoArgFn = bool (*)(QMutex*);

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const LockFn real = next<LockFn>("_ZN6QMutex4lockEv");
    real(this);
    if (__tsan_acquire)
        __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLockFn real = next<TryLockFn>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked && __tsan_acquire)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const LockFn real = next<LockFn>("_ZN6QMutex6unlockEv");
    if (__tsan_release)
        __tsan_release(this);
    real(this);
}

// The plain symbols, defined by their mangled names so that no C++ body of our own runs a member's
// destructor or changes a signature.
extern "C" {

void ghmShimQObjectDestructor(QObject* self) __asm__("_ZN7QObjectD2Ev");
void ghmShimQObjectDestructor(QObject* self)
{
    static const auto real = next<void (*)(QObject*)>("_ZN7QObjectD2Ev");
    real(self);
    if (__tsan_release)
        __tsan_release(QThread::currentThread());
}

void ghmShimDeleteLater(QObject* self) __asm__("_ZN7QObject11deleteLaterEv");
void ghmShimDeleteLater(QObject* self)
{
    static const auto real = next<void (*)(QObject*)>("_ZN7QObject11deleteLaterEv");
    if (__tsan_acquire)
        __tsan_acquire(QThread::currentThread());
    real(self);
}

void ghmShimQuit(QThread* self) __asm__("_ZN7QThread4quitEv");
void ghmShimQuit(QThread* self)
{
    static const auto real = next<void (*)(QThread*)>("_ZN7QThread4quitEv");
    if (__tsan_release)
        __tsan_release(self);
    real(self);
}

bool ghmShimWait(QThread* self, QDeadlineTimer deadline) __asm__("_ZN7QThread4waitE14QDeadlineTimer");
bool ghmShimWait(QThread* self, QDeadlineTimer deadline)
{
    static const auto real = next<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool finished = real(self, deadline);
    if (finished && __tsan_acquire)
        __tsan_acquire(self);
    return finished;
}

} // extern "C"

// A queued signal: the emitting thread builds the arguments, Qt copies them into an event and the
// receiving thread's event loop delivers the copy to the slot, ordered only by Qt's own
// uninstrumented locks. Our records that travel this way (SourceInfo, registered for these runs by
// SourceInfoHandOff.cpp beside this file) release a token keyed by the
// application object when they are copied; deliveries to our objects enter through QObject::event,
// which our classes' virtual tables name (they do not override it), and acquire it there. An
// emission releases it as well, for what the emitter wrote before it.
#include <QCoreApplication>
#include <QEvent>

extern "C" {

void ghmShimActivate(QObject* sender, const QMetaObject* meta, int index, void** args)
    __asm__("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void ghmShimActivate(QObject* sender, const QMetaObject* meta, int index, void** args)
{
    static const auto real = next<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    if (__tsan_release)
        __tsan_release(QCoreApplication::instance());
    real(sender, meta, index, args);
}

bool ghmShimEvent(QObject* self, QEvent* event) __asm__("_ZN7QObject5eventEP6QEvent");
bool ghmShimEvent(QObject* self, QEvent* event)
{
    static const auto real = next<bool (*)(QObject*, QEvent*)>("_ZN7QObject5eventEP6QEvent");
    if (__tsan_acquire)
        __tsan_acquire(QCoreApplication::instance());
    return real(self, event);
}

} // extern "C"
