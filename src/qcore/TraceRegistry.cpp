/*
 * Keeps one process-wide table of traced method signatures and declared base classes, keyed by
 * class name without namespaces. The registration objects, built during static initialisation
 * through the header's macros, write into it; FindMethods reads it by walking from each given
 * class up through its declared bases. Every access holds one mutex, so registrations and lookups
 * may come from any thread.
 */
#include "qcore/TraceRegistry.h"

#include <QSet>

QString BareClassName(const QString &className)
{
    // "a::b::TMainForm" gives "TMainForm"; a name without "::" is returned unchanged.
    const qsizetype colons = className.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? className : className.mid(colons + 2);
}

TTraceRegistry &TTraceRegistry::instance()
{
    // Never destroyed: registrations run during static initialisation and
    // traces may run during static destruction.
    static TTraceRegistry *const registry = new TTraceRegistry;
    return *registry;
}

void TTraceRegistry::AddMethod(const QString &className, const TTracedMethod &method)
{
    std::lock_guard lock(m_mutex);
    // Entries are appended, never replaced, so a signature registered twice is found twice.
    m_methods[BareClassName(className)].append(method);
}

void TTraceRegistry::SetBaseClass(const QString &className, const QString &baseClassName)
{
    std::lock_guard lock(m_mutex);
    // A class has one declared base; a later registration for the same class replaces the earlier
    // one.
    m_bases.insert(BareClassName(className), BareClassName(baseClassName));
}

QList<TTracedMethod> TTraceRegistry::FindMethods(const QStringList &classChain, const QString &methodName) const
{
    std::lock_guard lock(m_mutex);
    QList<TTracedMethod> found;
    QSet<QString> visited;
    for (const QString &start : classChain) {
        // The walk ends at a class with no declared base, where value() gives an empty name, or at
        // a class already visited; this stops a cycle in the declarations and keeps a shared base
        // from being listed twice. Example: with TMainForm declared to derive from TForm and
        // classChain ["TMainForm", "TForm"], TForm is reached in the first walk, so the second
        // walk stops at once.
        for (QString name = BareClassName(start); !name.isEmpty() && !visited.contains(name); name = m_bases.value(name)) {
            visited.insert(name);
            const auto it = m_methods.constFind(name);
            if (it == m_methods.constEnd())
                continue;
            for (const TTracedMethod &method : *it)
                if (method.Name.compare(methodName, Qt::CaseInsensitive) == 0)
                    found.append(method);
        }
    }
    return found;
}

TTracedMethodRegistration::TTracedMethodRegistration(const char *className, const char *methodName,
                                                     const char *returnType,
                                                     std::initializer_list<TTracedParam> params)
{
    QString result = QString::fromUtf8(returnType);
    // "procedure" in any letter case becomes empty, the same as an empty return type.
    if (result.compare(QLatin1String("procedure"), Qt::CaseInsensitive) == 0)
        result.clear();
    TTraceRegistry::instance().AddMethod(QString::fromUtf8(className),
                                         TTracedMethod{QString::fromUtf8(methodName), QList<TTracedParam>(params), result});
}

TTracedClassRegistration::TTracedClassRegistration(const char *className, const char *baseClassName)
{
    TTraceRegistry::instance().SetBaseClass(QString::fromUtf8(className), QString::fromUtf8(baseClassName));
}
