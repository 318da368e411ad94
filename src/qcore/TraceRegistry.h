#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <mutex>

// What a traced call's enter line shows about a method: its name, its
// parameters (name and type name, in order) and its return type's name.
// Type names are written as the log shows them: "string", "Integer",
// "Boolean", "Double", "TDate", "TDateTime", "TTime"...
struct TTracedParam
{
    QString Name;
    QString TypeName;
};

struct TTracedMethod
{
    QString Name;
    QList<TTracedParam> Params;
    QString ReturnType; // empty for a procedure
};

// The methods that traced classes declare, by class name. Logging a call with
// its argument values looks the traced object's class up here, then the
// classes it derives from (declared with KAVRELO_TRACED_CLASS, and for a
// QObject also its meta-object's super classes).
class TTraceRegistry
{
public:
    static TTraceRegistry &instance();

    void AddMethod(const QString &className, const TTracedMethod &method);
    void SetBaseClass(const QString &className, const QString &baseClassName);

    // Every method named methodName (ignoring case) of the classes in
    // classChain and of their declared base classes: a class's own methods,
    // in declaration order, before those of its bases.
    QList<TTracedMethod> FindMethods(const QStringList &classChain, const QString &methodName) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QList<TTracedMethod>> m_methods;
    QHash<QString, QString> m_bases;
};

// A class name without its namespaces ("app::TMainForm" gives "TMainForm"):
// the log names classes as they are written in their own scope.
QString BareClassName(const QString &className);

// Registers at static initialisation; used through the macros below.
struct TTracedMethodRegistration
{
    TTracedMethodRegistration(const char *className, const char *methodName, const char *returnType,
                              std::initializer_list<TTracedParam> params = {});
};

struct TTracedClassRegistration
{
    TTracedClassRegistration(const char *className, const char *baseClassName);
};

#define KAVRELO_TRACE_CONCAT_(a, b) a##b
#define KAVRELO_TRACE_CONCAT(a, b) KAVRELO_TRACE_CONCAT_(a, b)

// Declares a traced method, at namespace scope in the class's .cpp file:
//
//   KAVRELO_TRACED_METHOD(TMainForm, doExtractToDestination, "procedure",
//                         {{"ABookfileName", "string"}, {"ADestination", "string"}})
//   KAVRELO_TRACED_METHOD(TMainForm, CountBooks, "Integer")
//
// The third argument is the return type's name; "" or "procedure" declares a
// method without a result. Declare every overload of a name once each. The
// class is matched by its name without namespaces: for a QObject (with
// Q_OBJECT) the name in its meta-object, otherwise the name passed with the
// object to Trace.
#define KAVRELO_TRACED_METHOD(Class, Method, ReturnType, ...)                                        \
    static const ::TTracedMethodRegistration KAVRELO_TRACE_CONCAT(kavreloTracedMethod_, __LINE__)( \
        #Class, #Method, ReturnType __VA_OPT__(, ) __VA_ARGS__)

// Declares that Class derives from Base, so that lookups on Class also find
// the methods declared for Base. Needed only for classes that are not
// QObjects (for those the meta-object gives the chain).
#define KAVRELO_TRACED_CLASS(Class, Base)                                                             \
    static const ::TTracedClassRegistration KAVRELO_TRACE_CONCAT(kavreloTracedClass_, __LINE__)(#Class, \
                                                                                                #Base)
