// Compiled into ThreadSanitizer builds only (GHM_SANITIZE=thread adds it to every target that
// links the core).
//
// Queued copies of a SourceInfo reach the handler's thread through Qt's event queue, whose locks
// are not instrumented: Qt copies the record inside the emission, after the preloaded shim's
// release, and the receiving thread's acquire (the shim's QObject::event) would not order the
// copy's writes. The record is registered here, before anything else registers it, with a copy
// that announces itself once all its fields are written; the shim acquires the same token when Qt
// delivers an event to one of our objects.
#include "scene/SourceInfo.h"

#include <QCoreApplication>
#include <QMetaType>

#include <new>

extern "C" void __tsan_release(void* addr);

namespace {

void destructRecord(void* record)
{
    static_cast<SourceInfo*>(record)->~SourceInfo();
}

void* constructRecord(void* where, const void* copy)
{
    void* record = copy ? new (where) SourceInfo(*static_cast<const SourceInfo*>(copy)) : new (where) SourceInfo;
    __tsan_release(QCoreApplication::instance());
    return record;
}

// The name is a heap copy, not a literal: a library that carries this file may be unloaded before
// the process exits, and Qt's registry still reads its names when it is destroyed at exit.
const int registered = QMetaType::registerNormalizedType(
    QByteArray("SourceInfo"), destructRecord, constructRecord, int(sizeof(SourceInfo)),
    QMetaType::TypeFlags(QtPrivate::QMetaTypeTypeFlags<SourceInfo>::Flags), nullptr);

} // namespace
