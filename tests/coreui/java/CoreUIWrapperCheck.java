// Drives the hotkey wrappers from Java for the tests: subclasses of
// QLJNICallback registered for hotkeys pressed with xdotool on the display
// the test started, and the GTK version. Prints one line per finding for
// the test to compare; waits are bounded and never timed guesses.
import java.io.IOException;
import java.lang.ref.Reference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.quellora.coreui.QLCoreUILib;
import org.quellora.coreui.QLJNICallback;

public class CoreUIWrapperCheck {
    static {
        System.loadLibrary("QLCoreUI");
    }

    static final long WAIT_MILLIS = 20000;

    // Counts its runs and notes the kernel thread and the Java thread of each.
    static class Counter extends QLJNICallback {
        int runs;
        final List<String> tasks = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();

        @Override
        public void run() {
            String task = currentTask();
            synchronized (this) {
                ++runs;
                tasks.add(task);
                threads.add(Thread.currentThread());
                notifyAll();
            }
        }

        synchronized boolean waitForRuns(int wanted) throws InterruptedException {
            long deadline = System.currentTimeMillis() + WAIT_MILLIS;
            while (runs < wanted) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) return false;
                wait(left);
            }
            return true;
        }

        synchronized int runs() { return runs; }
    }

    // Counts its runs, then fails.
    static class Thrower extends Counter {
        @Override
        public void run() {
            super.run();
            throw new IllegalStateException("thrown by run " + runs());
        }
    }

    // The kernel thread id of the calling thread.
    static String currentTask() {
        try {
            return Files.readSymbolicLink(Paths.get("/proc/thread-self")).getFileName().toString();
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
    }

    static Set<String> tasks() throws IOException {
        try (Stream<Path> entries = Files.list(Paths.get("/proc/self/task"))) {
            return entries.map(p -> p.getFileName().toString()).collect(Collectors.toCollection(HashSet::new));
        }
    }

    static void press(String keys) throws Exception {
        Process p = new ProcessBuilder("xdotool", "key", keys)
                        .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                        .redirectError(ProcessBuilder.Redirect.INHERIT)
                        .start();
        if (p.waitFor() != 0) throw new IllegalStateException("xdotool key " + keys + " failed");
    }

    static void check(String what, boolean result) { System.out.println(what + " " + result); }

    static void hotkeys() throws Exception {
        // The client's listener thread is started by the first call.
        Set<String> before = tasks();
        boolean active = QLCoreUILib.isHotKeyManagerActive();
        Set<String> born = tasks();
        born.removeAll(before);
        check("active", active);
        check("valid ctrl+F5", QLCoreUILib.isHotKeyValid("F5", false, true, false, false));
        check("valid ctrl+NoSuchKey", QLCoreUILib.isHotKeyValid("NoSuchKey", false, true, false, false));

        Counter counter = new Counter();
        // A press of ctrl+F6 arrives after every earlier press: once the
        // marker has run, nothing more of the earlier presses is on its way.
        Counter marker = new Counter();
        check("add counter", QLCoreUILib.addHotKeyCallback("F5", false, true, false, false, "counter", counter));
        check("add marker", QLCoreUILib.addHotKeyCallback("F6", false, true, false, false, "marker", marker));
        int presses = 3;
        boolean arrived = true;
        for (int i = 1; i <= presses; ++i) {
            press("ctrl+F5");
            arrived &= counter.waitForRuns(i);
        }
        press("ctrl+F6");
        arrived &= marker.waitForRuns(1);
        check("presses arrived", arrived);
        System.out.println("counter runs " + counter.runs());

        String main = currentTask();
        Set<String> runTasks = new HashSet<>(counter.tasks);
        runTasks.addAll(marker.tasks);
        String task = counter.tasks.get(0);
        check("one thread", runTasks.size() == 1);
        check("not the caller's thread", !task.equals(main) && counter.threads.get(0) != Thread.currentThread());
        check("started by the first call", born.contains(task));

        // Removed: a press no longer runs it.
        check("remove counter", QLCoreUILib.removeHotKeyCallback("counter", counter));
        check("remove counter again", QLCoreUILib.removeHotKeyCallback("counter", counter));
        check("remove null", QLCoreUILib.removeHotKeyCallback("counter", null));
        press("ctrl+F5");
        press("ctrl+F6");
        check("marker after removal", marker.waitForRuns(2));
        System.out.println("counter runs after removal " + counter.runs());

        // A run that throws is reported; the list and the listener go on.
        Thrower thrower = new Thrower();
        Counter after = new Counter();
        check("add thrower", QLCoreUILib.addHotKeyCallback("F7", false, true, false, false, "boom", thrower));
        check("add after thrower", QLCoreUILib.addHotKeyCallback("F7", false, true, false, false, "boom", after));
        press("ctrl+F7");
        press("ctrl+F7");
        check("runs after a throw", after.waitForRuns(2) && thrower.waitForRuns(2));
        System.out.println("thrower runs " + thrower.runs() + " after runs " + after.runs());
        check("listener alive", after.tasks.get(1).equals(task));

        QLCoreUILib.removeAllHotKeyCallbacks();
        // Nothing may be collected while it was registered.
        Reference.reachabilityFence(counter);
        Reference.reachabilityFence(marker);
        Reference.reachabilityFence(thrower);
        Reference.reachabilityFence(after);
        System.out.println("done");
    }

    // Counts runs of callbacks nobody else references.
    static final java.util.concurrent.Semaphore unreferencedRuns = new java.util.concurrent.Semaphore(0);

    // Drops every reference of its own: the manager alone holds it.
    static boolean addUnreferenced(String key, String id, java.lang.ref.WeakReference<?>[] sentinel) {
        Object marker = new Object();
        sentinel[0] = new java.lang.ref.WeakReference<>(marker);
        return QLCoreUILib.addHotKeyCallback(key, false, true, false, false, id, new QLJNICallback() {
            @Override
            public void run() {
                unreferencedRuns.release();
            }
        });
    }

    // Collects until an object dropped with the callback is gone.
    static boolean collect(java.lang.ref.WeakReference<?> sentinel) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (sentinel.get() != null && System.currentTimeMillis() < deadline) {
            System.gc();
            System.runFinalization();
            Thread.sleep(10);
        }
        return sentinel.get() == null;
    }

    // What the manager calls is held by it: a callback without any other
    // reference, after garbage collection, and one whose C++ half is deleted.
    static void held() throws Exception {
        java.lang.ref.WeakReference<?>[] sentinel = new java.lang.ref.WeakReference<?>[1];
        check("add unreferenced", addUnreferenced("F5", "lost", sentinel));
        check("collected", collect(sentinel[0]));
        press("ctrl+F5");
        check("unreferenced ran",
              unreferencedRuns.tryAcquire(WAIT_MILLIS, java.util.concurrent.TimeUnit.MILLISECONDS));

        Counter deleted = new Counter();
        check("add deleted", QLCoreUILib.addHotKeyCallback("F6", false, true, false, false, "deleted", deleted));
        deleted.delete();
        press("ctrl+F6");
        check("deleted ran", deleted.waitForRuns(1));
        check("deleted removed", QLCoreUILib.removeHotKeyCallback("deleted", deleted));
        // Once removed, only the caller holds it.
        press("ctrl+F5");
        check("unreferenced ran again",
              unreferencedRuns.tryAcquire(WAIT_MILLIS, java.util.concurrent.TimeUnit.MILLISECONDS));
        System.out.println("deleted runs " + deleted.runs());
        QLCoreUILib.removeAllHotKeyCallbacks();
        System.out.println("done");
    }

    // Callbacks run without the manager's lock: one waits for another thread
    // that registers a hotkey, one waits for the caller's own registration.
    static void unlocked() throws Exception {
        Counter registeredInside = new Counter();
        boolean[] added = new boolean[2];
        Counter waiter = new Counter() {
            @Override
            public void run() {
                Thread t = new Thread(() -> added[0] = QLCoreUILib.addHotKeyCallback(
                                          "F8", false, true, false, false, "inside", registeredInside));
                t.start();
                try {
                    t.join(WAIT_MILLIS);
                } catch (InterruptedException e) {
                    throw new RuntimeException(e);
                }
                added[1] = !t.isAlive();
                super.run();
            }
        };
        check("add waiter", QLCoreUILib.addHotKeyCallback("F7", false, true, false, false, "waiter", waiter));
        press("ctrl+F7");
        check("waiter ran", waiter.waitForRuns(1));
        check("other thread's add finished", added[1]);
        check("other thread's add", added[0]);
        press("ctrl+F8");
        check("registered inside ran", registeredInside.waitForRuns(1));

        java.util.concurrent.CountDownLatch mainAdded = new java.util.concurrent.CountDownLatch(1);
        java.util.concurrent.CountDownLatch slowStarted = new java.util.concurrent.CountDownLatch(1);
        boolean[] sawMainAdd = new boolean[1];
        Counter slow = new Counter() {
            @Override
            public void run() {
                slowStarted.countDown();
                try {
                    sawMainAdd[0] = mainAdded.await(WAIT_MILLIS, java.util.concurrent.TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    throw new RuntimeException(e);
                }
                super.run();
            }
        };
        check("add slow", QLCoreUILib.addHotKeyCallback("F9", false, true, false, false, "slow", slow));
        press("ctrl+F9");
        check("slow started", slowStarted.await(WAIT_MILLIS, java.util.concurrent.TimeUnit.MILLISECONDS));
        Counter other = new Counter();
        check("add while slow runs", QLCoreUILib.addHotKeyCallback("F10", false, true, false, false, "other", other));
        mainAdded.countDown();
        check("slow ran", slow.waitForRuns(1));
        check("slow saw the add", sawMainAdd[0]);
        QLCoreUILib.removeAllHotKeyCallbacks();
        Reference.reachabilityFence(waiter);
        Reference.reachabilityFence(slow);
        System.out.println("done");
    }

    // The C++ object is called through call() (operator()) and run().
    static void direct() {
        Counter counter = new Counter();
        counter.call();
        counter.call();
        System.out.println("call runs " + counter.runs());
        QLJNICallback base = new QLJNICallback();
        base.run();
        base.call();
        base.delete();
        System.out.println("base ran");
        // The C++ half is gone: a call that needs it raises.
        for (QLJNICallback gone : new QLJNICallback[] {base, counter}) {
            gone.delete();
            try {
                gone.call();
                System.out.println("no exception");
            } catch (IllegalStateException e) {
                System.out.println("IllegalStateException " + e.getMessage());
            }
        }
        try {
            base.run();
            System.out.println("no exception");
        } catch (IllegalStateException e) {
            System.out.println("IllegalStateException " + e.getMessage());
        }
    }

    static void nulls() {
        Counter counter = new Counter();
        try {
            QLCoreUILib.addHotKeyCallback("F5", false, true, false, false, "x", null);
            System.out.println("no exception");
        } catch (NullPointerException e) {
            System.out.println("NullPointerException " + e.getMessage());
        }
        try {
            QLCoreUILib.addHotKeyCallback(null, false, true, false, false, "x", counter);
            System.out.println("no exception");
        } catch (NullPointerException e) {
            System.out.println("NullPointerException " + e.getMessage());
        }
        try {
            QLCoreUILib.isHotKeyValid(null, false, true, false, false);
            System.out.println("no exception");
        } catch (NullPointerException e) {
            System.out.println("NullPointerException " + e.getMessage());
        }
        Reference.reachabilityFence(counter);
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "hotkeys":
                hotkeys();
                break;
            case "direct":
                direct();
                break;
            case "held":
                held();
                break;
            case "unlocked":
                unlocked();
                break;
            case "nulls":
                nulls();
                break;
            case "gtk":
                System.out.println("[" + QLCoreUILib.getGTKVersion() + "][" + QLCoreUILib.getGTKVersion() + "]");
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }
}
