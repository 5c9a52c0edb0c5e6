// Which shapes of co_await expression destroy one of their temporaries twice on this compiler.
//
//   temporaries SHAPE FAMILY MODE
//     FAMILY  qcoro (QCoro::Task, whose promise moves an awaited task through await_transform)
//             or plain (a lazy task of our own with no await_transform)
//     MODE    sync (the awaited work is done before the await) or async (it resumes from the loop)
//   temporaries --list   prints every shape with the families it applies to
//
// Every object the shapes make counts its constructions and destructions and remembers its
// address; destroying an address that is not alive counts as destroyed twice. The run prints
// "made N destroyed M twice K" and exits 0; AddressSanitizer ends it earlier on a double free.
#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

struct Census
{
    int made = 0;
    int destroyed = 0;
    int twice = 0;
    std::set<const void *> alive;
};

Census &census()
{
    static Census counted;
    return counted;
}

// A counted object: every shape's temporaries hold one, so a second destruction shows in the count.
struct Probe
{
    int value = 7;

    int get() const { return value; }
    Probe() { made(); }
    Probe(const Probe &other) : value(other.value) { made(); }
    Probe(Probe &&other) noexcept : value(other.value) { made(); }
    Probe &operator=(const Probe &) = default;
    ~Probe()
    {
        ++census().destroyed;
        if (census().alive.erase(this) == 0)
            ++census().twice;
    }

private:
    void made()
    {
        ++census().made;
        census().alive.insert(this);
    }
};

// A shape whose temporaries were corrupted may throw; the message goes with the abort.
[[noreturn]] void unhandled()
{
    try {
        throw;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "exception of an unknown type\n");
    }
    std::abort();
}

bool suspending = false;
bool finished = false;
int checksum = 0;

// Suspends in async mode and resumes from the event loop, as a reply or a timer would.
struct Later
{
    bool await_ready() const noexcept { return !suspending; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// A lazy task with no await_transform in its promise, as hand-written coroutine types are.
template <typename T>
class Plain
{
public:
    struct promise_type
    {
        std::optional<T> value;
        std::coroutine_handle<> continuation;
        Probe inFrame;

        // Declared so that GCC does not build the promise from the coroutine's arguments.
        promise_type() {}
        Plain get_return_object() { return Plain(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct Resume
            {
                bool await_ready() const noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept
                {
                    auto next = self.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() const noexcept {}
            };
            return Resume{};
        }
        void return_value(T result) { value.emplace(std::move(result)); }
        void unhandled_exception() { unhandled(); }
    };

    explicit Plain(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    Plain(Plain &&other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Plain(const Plain &) = delete;
    ~Plain()
    {
        if (m_handle)
            m_handle.destroy();
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::coroutine_handle<promise_type> handle;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept
            {
                handle.promise().continuation = waiting;
                return handle;
            }
            T await_resume() { return std::move(*handle.promise().value); }
        };
        return Awaiter{m_handle};
    }

private:
    std::coroutine_handle<promise_type> m_handle;
    Probe m_tag;
};

// Started at once and never awaited: the root of a plain run.
struct Fire
{
    struct promise_type
    {
        Fire get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { unhandled(); }
    };
};

struct QCoroFamily
{
    template <typename T>
    using Task = QCoro::Task<T>;
    using Root = QCoro::Task<>;
};

struct PlainFamily
{
    template <typename T>
    using Task = Plain<T>;
    using Root = Fire;
};

template <typename F>
typename F::template Task<int> fetchRef(const Probe &probe)
{
    Probe inFrame;
    co_await Later{};
    co_return probe.value;
}

template <typename F>
typename F::template Task<int> fetchCopy(Probe probe)
{
    co_await Later{};
    co_return probe.value;
}

template <typename F>
typename F::template Task<int> fetchText(std::string text)
{
    Probe inFrame;
    co_await Later{};
    co_return int(text.size());
}

template <typename F>
typename F::template Task<int> fetchQText(QString text)
{
    Probe inFrame;
    co_await Later{};
    co_return int(text.size());
}

template <typename F>
typename F::template Task<int> fetchJson(nlohmann::ordered_json body)
{
    Probe inFrame;
    co_await Later{};
    co_return int(body.size());
}

template <typename F>
typename F::template Task<Probe> produce()
{
    co_await Later{};
    co_return Probe{};
}

template <typename F>
typename F::template Task<int> passOn(typename F::template Task<int> task)
{
    Probe inFrame;
    const int value = co_await std::move(task);
    co_return value;
}

template <typename F>
struct Source
{
    Probe probe;
    typename F::template Task<int> fetch() { return fetchRef<F>(probe); }
};

// An awaitable owning what it waits on, as a reply or a time limit made in the expression would.
struct Owner
{
    std::shared_ptr<Probe> shared = std::make_shared<Probe>();
    Probe held;

    bool await_ready() const noexcept { return !suspending; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    int await_resume() const noexcept { return shared->value + held.value; }
};

// An object whose operator co_await hands out an awaiter that shares ownership of it.
struct Pending : std::enable_shared_from_this<Pending>
{
    Probe held;

    auto operator co_await()
    {
        struct Awaiter
        {
            std::shared_ptr<Pending> pending;
            bool await_ready() const noexcept { return !suspending; }
            void await_suspend(std::coroutine_handle<> handle) const
            {
                QTimer::singleShot(0, [handle] { handle.resume(); });
            }
            int await_resume() const noexcept { return pending->held.value; }
        };
        return Awaiter{shared_from_this()};
    }
};

// An awaitable holding a guarded pointer to a QObject, as a screen awaited in the expression.
struct Guarded
{
    QPointer<QObject> object;
    Probe held;

    bool await_ready() const noexcept { return !suspending; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    int await_resume() const noexcept { return object ? held.value : 0; }
};

// The same ownership as Owner, but made by a constructor rather than by aggregate initialisation.
class Constructed
{
public:
    explicit Constructed(std::shared_ptr<Probe> shared) : m_shared(std::move(shared)) {}

    bool await_ready() const noexcept { return !suspending; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    int await_resume() const noexcept { return m_shared->value + m_held.value; }

private:
    std::shared_ptr<Probe> m_shared;
    Probe m_held;
};

Owner makeOwner()
{
    return Owner{};
}

// An aggregate argument, as a request or a call of a program made in the expression.
struct Bundle
{
    Probe probe;
    std::string text;
};

template <typename F>
typename F::template Task<int> fetchBundle(Bundle bundle)
{
    co_await Later{};
    co_return bundle.probe.value + int(bundle.text.size());
}

template <typename F>
typename F::template Task<int> fetchShared(std::shared_ptr<Probe> shared)
{
    co_await Later{};
    co_return shared->value;
}

QFuture<std::shared_ptr<Probe>> futureProbe()
{
    auto promise = std::make_shared<QPromise<std::shared_ptr<Probe>>>();
    QFuture<std::shared_ptr<Probe>> future = promise->future();
    promise->start();
    const auto settle = [promise] {
        promise->addResult(std::make_shared<Probe>());
        promise->finish();
    };
    if (suspending)
        QTimer::singleShot(0, settle);
    else
        settle();
    return future;
}

void use(int value)
{
    checksum += value;
}

void done()
{
    finished = true;
}

// Each shape awaits in one way and ends by calling done(); named_* are the forms the rule asks for.
template <typename F>
typename F::Root namedMoved()
{
    Probe probe;
    typename F::template Task<int> fetching = fetchRef<F>(probe);
    use(co_await std::move(fetching));
    done();
}

template <typename F>
typename F::Root namedLvalue()
{
    Probe probe;
    typename F::template Task<int> fetching = fetchRef<F>(probe);
    use(co_await fetching);
    done();
}

template <typename F>
typename F::Root call()
{
    Probe probe;
    use(co_await fetchRef<F>(probe));
    done();
}

template <typename F>
typename F::Root callByValue()
{
    Probe probe;
    use(co_await fetchCopy<F>(probe));
    done();
}

template <typename F>
typename F::Root memberArrow()
{
    auto source = std::make_unique<Source<F>>();
    use(co_await source->fetch());
    done();
}

template <typename F>
typename F::Root memberDot()
{
    Source<F> source;
    use(co_await source.fetch());
    done();
}

template <typename F>
typename F::Root lambdaReference()
{
    Probe probe;
    use(co_await [&] { return fetchRef<F>(probe); }());
    done();
}

template <typename F>
typename F::Root lambdaCoroutine()
{
    auto shared = std::make_shared<Probe>();
    use(co_await [probe = shared]() -> typename F::template Task<int> {
        co_await Later{};
        co_return probe->value;
    }());
    done();
}

template <typename F>
typename F::Root lambdaCopyCapture()
{
    Probe probe;
    use(co_await [probe] { return fetchCopy<F>(probe); }());
    done();
}

template <typename F>
typename F::Root awaitableOwner()
{
    use(co_await Owner{});
    done();
}

template <typename F>
typename F::Root awaitableShared()
{
    use(co_await *std::make_shared<Pending>());
    done();
}

template <typename F>
typename F::Root awaitableQPointer()
{
    QObject object;
    use(co_await Guarded{&object, {}});
    done();
}

template <typename F>
typename F::Root awaitableConstructed()
{
    use(co_await Constructed(std::make_shared<Probe>()));
    done();
}

template <typename F>
typename F::Root awaitableReturned()
{
    use(co_await makeOwner());
    done();
}

template <typename F>
typename F::Root namedAwaitable()
{
    Owner owner;
    use(co_await owner);
    done();
}

template <typename F>
typename F::Root namedAwaitableMoved()
{
    Owner owner;
    use(co_await std::move(owner));
    done();
}

template <typename F>
typename F::Root lambdaNoCapture()
{
    use(co_await [] { return fetchCopy<F>(Probe{}); }());
    done();
}

template <typename F>
typename F::Root lambdaSharedCapture()
{
    auto shared = std::make_shared<Probe>();
    use(co_await [shared] { return fetchShared<F>(shared); }());
    done();
}

template <typename F>
typename F::Root argumentAggregate()
{
    use(co_await fetchBundle<F>(Bundle{Probe{}, std::string("a text longer than the small buffer")}));
    done();
}

template <typename F>
typename F::Root argumentBraced()
{
    use(co_await fetchBundle<F>({Probe{}, "a text longer than the small buffer"}));
    done();
}

template <typename F>
typename F::Root argumentShared()
{
    use(co_await fetchShared<F>(std::make_shared<Probe>()));
    done();
}

template <typename F>
typename F::template Task<int> fetchPair(std::pair<Probe, std::string> pair)
{
    co_await Later{};
    co_return pair.first.value;
}

template <typename F>
typename F::Root argumentPair()
{
    use(co_await fetchPair<F>(std::pair<Probe, std::string>(Probe{}, "a text longer than the small buffer")));
    done();
}

template <typename F>
typename F::Root awaitableBracedConstructor()
{
    use(co_await Constructed{std::make_shared<Probe>()});
    done();
}

template <typename F>
typename F::Root argumentBracedConstructor()
{
    use(co_await fetchPair<F>({Probe{}, "a text longer than the small buffer"}));
    done();
}

// The aggregate and the lambda sit beside the await in the statement, not inside its operand.
template <typename F>
typename F::Root besideAggregate()
{
    Probe probe;
    use(Bundle{Probe{}, "a text longer than the small buffer"}.probe.value + co_await fetchRef<F>(probe));
    done();
}

template <typename F>
typename F::Root besideLambda()
{
    Probe probe;
    use([probe] { return probe.value; }() + co_await fetchRef<F>(probe));
    done();
}

template <typename F>
typename F::Root taskArgument()
{
    Probe probe;
    use(co_await passOn<F>(fetchRef<F>(probe)));
    done();
}

QCoro::Task<> future()
{
    use((co_await futureProbe())->value);
    done();
}

// A signal's awaitable holds a guarded pointer to its sender and a connection.
QCoro::Task<> signal()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
    use(1);
    done();
}

QCoro::Task<> futureWrapped()
{
    use((co_await qCoro(futureProbe()).waitForFinished())->value);
    done();
}

template <typename F>
typename F::Root argumentProbe()
{
    use(co_await fetchCopy<F>(Probe{}));
    done();
}

template <typename F>
typename F::Root argumentString()
{
    use(co_await fetchText<F>(std::string("a text longer than the small buffer")));
    done();
}

template <typename F>
typename F::Root argumentQString()
{
    use(co_await fetchQText<F>(QStringLiteral("a text") + QString::number(checksum)));
    done();
}

nlohmann::ordered_json body()
{
    return {{"account", "a"}, {"id", 1}};
}

// GCC 12 rejects a braced JSON literal inside a coroutine ("array used as initializer").
template <typename F>
typename F::Root argumentJson()
{
    use(co_await fetchJson<F>(body()));
    done();
}

// GCC 12 cannot compile a member access on a co_await inside a template, so this shape is spelt twice.
QCoro::Task<> resultMemberQCoro()
{
    const int value = (co_await produce<QCoroFamily>()).get();
    use(value);
    done();
}

Fire resultMemberPlain()
{
    const int value = (co_await produce<PlainFamily>()).get();
    use(value);
    done();
}

template <typename F>
typename F::Root conditional()
{
    Probe probe;
    const int value = checksum >= 0 ? co_await fetchRef<F>(probe) : 0;
    use(value);
    if (co_await fetchRef<F>(probe) == 7)
        use(1);
    done();
}

template <typename F>
typename F::Root sum()
{
    Probe probe;
    use(co_await fetchRef<F>(probe) + co_await fetchRef<F>(probe));
    done();
}

template <typename F>
typename F::template Task<int> returned(const Probe &probe)
{
    co_return co_await fetchRef<F>(probe);
}

template <typename F>
typename F::Root coReturn()
{
    Probe probe;
    typename F::template Task<int> returning = returned<F>(probe);
    use(co_await std::move(returning));
    done();
}

using Runner = std::function<void()>;

struct Shape
{
    Runner qcoro;
    Runner plain;
};

template <typename Root>
void start(Root root)
{
    // A QCoro root runs eagerly; letting its task go is how the program's slots start work.
    (void)root;
}

#define SHAPE(name, function) \
    {name, Shape{[] { start(function<QCoroFamily>()); }, [] { start(function<PlainFamily>()); }}}

const std::map<std::string, Shape> &shapes()
{
    static const std::map<std::string, Shape> all = {
        SHAPE("named_moved", namedMoved),
        SHAPE("named_lvalue", namedLvalue),
        SHAPE("call", call),
        SHAPE("call_by_value", callByValue),
        SHAPE("member_arrow", memberArrow),
        SHAPE("member_dot", memberDot),
        SHAPE("lambda_reference", lambdaReference),
        SHAPE("lambda_coroutine", lambdaCoroutine),
        SHAPE("lambda_copy_capture", lambdaCopyCapture),
        SHAPE("awaitable_owner", awaitableOwner),
        SHAPE("awaitable_shared", awaitableShared),
        SHAPE("awaitable_qpointer", awaitableQPointer),
        SHAPE("awaitable_constructed", awaitableConstructed),
        SHAPE("awaitable_returned", awaitableReturned),
        SHAPE("named_awaitable", namedAwaitable),
        SHAPE("named_awaitable_moved", namedAwaitableMoved),
        SHAPE("lambda_no_capture", lambdaNoCapture),
        SHAPE("lambda_shared_capture", lambdaSharedCapture),
        SHAPE("argument_aggregate", argumentAggregate),
        SHAPE("argument_braced", argumentBraced),
        SHAPE("argument_shared", argumentShared),
        SHAPE("argument_pair", argumentPair),
        SHAPE("beside_aggregate", besideAggregate),
        SHAPE("beside_lambda", besideLambda),
        SHAPE("awaitable_braced_constructor", awaitableBracedConstructor),
        SHAPE("argument_braced_constructor", argumentBracedConstructor),
        SHAPE("task_argument", taskArgument),
        {"future", Shape{[] { start(future()); }, nullptr}},
        {"signal", Shape{[] { start(signal()); }, nullptr}},
        {"future_wrapped", Shape{[] { start(futureWrapped()); }, nullptr}},
        SHAPE("argument_probe", argumentProbe),
        SHAPE("argument_string", argumentString),
        SHAPE("argument_qstring", argumentQString),
        SHAPE("argument_json", argumentJson),
        {"result_member", Shape{[] { start(resultMemberQCoro()); }, [] { start(resultMemberPlain()); }}},
        SHAPE("conditional", conditional),
        SHAPE("sum", sum),
        SHAPE("co_return", coReturn),
    };
    return all;
}

int usage()
{
    std::fprintf(stderr, "usage: temporaries SHAPE qcoro|plain sync|async, or temporaries --list\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto &[name, shape] : shapes())
            std::printf("%s%s\n", name.c_str(), shape.plain ? " qcoro plain" : " qcoro");
        return 0;
    }
    if (argc != 4)
        return usage();
    const auto found = shapes().find(argv[1]);
    const std::string family = argv[2];
    const std::string mode = argv[3];
    if (found == shapes().end() || (family != "qcoro" && family != "plain") || (mode != "sync" && mode != "async"))
        return usage();
    const Runner &run = family == "qcoro" ? found->second.qcoro : found->second.plain;
    if (!run)
        return usage();

    QCoreApplication application(argc, argv);
    suspending = mode == "async";
    run();
    for (int round = 0; round < 1000 && !finished; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Frames that finish inside the loop are freed on its next turns.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::printf("%s made %d destroyed %d twice %d%s\n", found->first.c_str(), census().made, census().destroyed,
                census().twice, finished ? "" : " unfinished");
    return 0;
}
