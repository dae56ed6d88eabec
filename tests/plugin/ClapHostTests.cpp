// A small CLAP host: loads the built module with dlopen, resolves clap_entry and drives the plug-in
// through the CLAP ABI only, as a DAW would.
#include "clap/ClapAbiAdditions.h"
#include "support/EditorCycles.h"
#include "support/ModulePaths.h"
#include "support/ScopedEnvironment.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h> // after gtest: Xlib defines macros such as None
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include "support/X11Display.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
//==============================================================================
struct TestHost
{
    // CLAP tables are plain C function pointers, so the lambdas capture nothing and find their
    // TestHost again through host_data. That pointer and the addresses given out by get_extension
    // refer to this very object: it has to stay where it was built, since a copy's host_data would
    // still lead back to the original.
    TestHost()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "nimbrel-test-host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
        {
            // Returns the address of a table inside this TestHost, so what the plug-in receives is
            // good only while the host object lives. An id that matches none of the five gets
            // nullptr, which is CLAP's way of saying that the host lacks the extension.
            auto& self = *static_cast<TestHost*> (h->host_data);
            if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0) return &self.threadCheck;
            if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self.timers;
            if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &self.params;
            if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &self.latency;
            if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &self.gui;
            return nullptr;
        };
        host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t*) {};

        // With pretendWrongThread set, the answer is false even on the main thread, which lets a
        // test act out a call from a wrong thread without starting one.
        threadCheck.is_main_thread = [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).mainThread && ! self (h).pretendWrongThread; };
        // Any thread but the one that built the host counts as an audio thread. This goes through
        // threadCheck_isMain, which ignores pretendWrongThread, so during the pretence the main
        // thread is told that it is neither kind. Tests that process on the main thread get false
        // here too.
        threadCheck.is_audio_thread = [] (const clap_host_t* h) { return ! threadCheck_isMain (h); };
        // No clock runs behind this timer and the requested period is dropped: a tick happens only
        // when a test calls on_timer itself, mostly through runHostTimer. Ids start at 1, so the
        // first registration stores 1 and the second 2.
        timers.register_timer = [] (const clap_host_t* h, uint32_t, clap_id* id)
        {
            *id = (clap_id) self (h).timerIds.size() + 1;
            self (h).timerIds.push_back (*id);
            return true;
        };
        // The id is left in timerIds, so a later registration gets a fresh number and front() goes
        // on naming the first timer registered.
        timers.unregister_timer = [] (const clap_host_t*, clap_id) { return true; };
        params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++self (h).rescans; };
        params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host_t* h) { ++self (h).flushRequests; };
        latency.changed = [] (const clap_host_t* h) { ++self (h).latencyChanges; };
        gui.resize_hints_changed = [] (const clap_host_t*) {};
        // The request is recorded before it is answered, so a refused one can be seen as well.
        // Nothing is resized here: a test that grants a request has to resize its host window
        // itself.
        gui.request_resize = [] (const clap_host_t* h, uint32_t width, uint32_t height)
        {
            self (h).resizeRequests.push_back ({ width, height });
            return self (h).acceptResizes;
        };
        gui.request_show = [] (const clap_host_t*) { return true; };
        gui.request_hide = [] (const clap_host_t*) { return true; };
        gui.closed = [] (const clap_host_t*, bool) {};
    }

    static TestHost& self (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }
    static bool threadCheck_isMain (const clap_host_t* h) { return std::this_thread::get_id() == self (h).mainThread; }

    clap_host_t host {};
    clap_host_thread_check_t threadCheck {};
    clap_host_timer_support_t timers {};
    clap_host_params_t params {};
    clap_host_latency_t latency {};
    clap_host_gui_t gui {};
    // Width and height pairs in the order they were asked for, so back() is the latest. A test
    // that wants to see only new requests clears the list first.
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    bool acceptResizes = true;
    // Taken when the fixture is built, which makes the thread that runs the test the main thread
    // for every check.
    std::thread::id mainThread = std::this_thread::get_id();
    bool pretendWrongThread = false;
    std::vector<clap_id> timerIds;
    int restartRequests = 0, rescans = 0, flushRequests = 0, latencyChanges = 0;
};

/** Parameter events handed to the plug-in. */
struct InputEvents
{
    // The list's ctx points back to this object, so an InputEvents must not be copied or moved
    // once built: the copy's list would serve the original's events.
    InputEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); };
        // Hands out a pointer into the vector. A later add may reallocate it and leave that
        // pointer dangling, so events are added before the list goes to the plug-in. The header is
        // the first member of the event, which is what lets the receiver cast from the header to
        // the whole parameter event. An index past the end gives nullptr.
        list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
        {
            auto& events = static_cast<InputEvents*> (l->ctx)->events;
            return i < events.size() ? &events[i].header : nullptr;
        };
    }

    // Time is a sample offset within the block that gets the list. CLAP expects events sorted by
    // time and this only appends, so a caller using several times has to add them in ascending
    // order.
    void add (clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value_t event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = id;
        // In CLAP, -1 for note, port, channel and key is a wildcard: the value applies to the
        // parameter as a whole and not to a single voice.
        event.note_id = -1;
        event.port_index = event.channel = event.key = -1;
        event.value = value;
        events.push_back (event);
    }

    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list {};
};

// Accepts whatever the plug-in sends and keeps just the event type. The header is read during the
// call and its pointer is not kept, because it belongs to the plug-in. Types pile up over all
// calls that use the same object.
struct OutputEvents
{
    OutputEvents()
    {
        list.ctx = this;
        list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* e)
        {
            static_cast<OutputEvents*> (l->ctx)->types.push_back (e->type);
            return true;
        };
    }
    std::vector<uint16_t> types;
    clap_output_events_t list {};
};

// One byte buffer serves as both CLAP streams: writes append at the end and reads move their own
// position. A state saved through out can therefore be loaded from the start through in of the
// same object, but only once, as nothing rewinds readPosition.
struct MemoryStream
{
    MemoryStream()
    {
        out.ctx = in.ctx = this;
        out.write = [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
        {
            auto& bytes = static_cast<MemoryStream*> (s->ctx)->bytes;
            bytes.insert (bytes.end(), (const char*) data, (const char*) data + size);
            return (int64_t) size;
        };
        in.read = [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<MemoryStream*> (s->ctx);
            // Hands over at most 100 bytes per call, so a loader has to keep reading until it gets
            // 0. With 250 bytes stored and 4096 asked for, the calls return 100, 100, 50 and then
            // 0, which marks the end of the stream.
            const auto n = std::min<uint64_t> (size, std::min<uint64_t> (self.bytes.size() - self.readPosition, 100)); // small reads on purpose
            std::memcpy (data, self.bytes.data() + self.readPosition, n);
            self.readPosition += n;
            return (int64_t) n;
        };
    }
    std::vector<char> bytes;
    size_t readPosition = 0;
    clap_ostream_t out {};
    clap_istream_t in {};
};

//==============================================================================
class ClapHost : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, in the order CLAP asks for: load the module,
    // find the entry, init it, and only then ask for the factory. A failed ASSERT leaves the
    // function at once, so the pointers after it stay null.
    static void SetUpTestSuite()
    {
        // RTLD_NOW makes a symbol that cannot be resolved fail here, with a message from dlerror,
        // and not at the first call in the middle of a test. RTLD_LOCAL keeps the module's symbols
        // from resolving references in libraries loaded later.
        module = dlopen (NIMBREL_MODULE_PATH (NIMBREL_CLAP_MODULE), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (NIMBREL_MODULE_PATH (NIMBREL_CLAP_MODULE)));
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        // By now each test's TearDown has destroyed its plug-ins, as CLAP requires before deinit.
        // The entry is null if loading failed, and then there is nothing to undo.
        if (entry != nullptr)
            entry->deinit();
        // The module stays loaded: JUCE's singletons live until the process ends.
    }

    const clap_plugin_t* create()
    {
        // The plug-in is given the address of testHost.host and calls back through it, so the host
        // has to outlive the plug-in. TearDown sees to that by destroying the plug-ins while the
        // fixture's members still exist.
        const auto* plugin = factory->create_plugin (factory, &testHost.host, "audio.nimbrel.saturator");
        EXPECT_NE (plugin, nullptr);
        if (plugin != nullptr)
        {
            EXPECT_TRUE (plugin->init (plugin));
            // Recorded even if init reported failure, because an instance that was created has to
            // be destroyed either way.
            plugins.push_back (plugin);
        }
        return plugin;
    }

    void TearDown() override
    {
        // Also runs when an ASSERT or a skip ended the test early, so a test does not destroy its
        // plug-ins itself.
        for (const auto* plugin : plugins)
            plugin->destroy (plugin);
    }

    // The cast is unchecked: the type named by the caller has to be the one that belongs to the
    // id. The result is null if the plug-in does not offer the extension.
    template <typename Extension>
    static const Extension* extension (const clap_plugin_t* plugin, const char* id)
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    /** The id of the parameter with this name. */
    static clap_id parameterId (const clap_plugin_t* plugin, const char* name)
    {
        // Ids are looked up by display name because the tests do not assume how the plug-in
        // numbers its parameters. The comparison is exact, so renaming a parameter breaks the
        // lookup.
        const auto* params = extension<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS);
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            params->get_info (plugin, i, &info);
            if (std::strcmp (info.name, name) == 0)
                return info.id;
        }
        // A non-fatal failure: the test is marked as failed but runs on with the invalid id, so
        // further failures may follow from this one.
        ADD_FAILURE() << "no parameter " << name;
        return CLAP_INVALID_ID;
    }

    static double value (const clap_plugin_t* plugin, const char* name)
    {
        // If get_value writes nothing, -1 comes back. That lies outside the ranges of the
        // parameters the tests read this way (Saturation, Model and Flux Raw), so it cannot pass
        // for a real value.
        double v = -1.0;
        extension<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS)->get_value (plugin, parameterId (plugin, name), &v);
        return v;
    }

    static void setValue (const clap_plugin_t* plugin, const char* name, double v)
    {
        // Uses flush, which delivers parameter events without processing audio. CLAP forbids flush
        // and process at the same time, so call this before an audio thread starts. The tests use
        // it before activation.
        InputEvents in;
        in.add (parameterId (plugin, name), v);
        OutputEvents out;
        extension<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS)->flush (plugin, &in.list, &out.list);
    }

    /** Runs a mono signal through (copied to both channels) in blocks; returns the right channel. */
    static std::vector<float> run (const clap_plugin_t* plugin, const std::vector<float>& input, uint32_t block, InputEvents* firstEvents = nullptr)
    {
        std::vector<float> output;
        // Buffers hold one full block and are reused for each one. The block size must not exceed
        // the maximum frame count given to activate.
        std::vector<float> inL (block), inR (block), outL (block), outR (block);
        float* inPointers[] = { inL.data(), inR.data() };
        float* outPointers[] = { outL.data(), outR.data() };
        InputEvents none;
        OutputEvents out;

        for (size_t start = 0; start < input.size(); start += block)
        {
            // The last block may be shorter. 3000 samples in blocks of 256 give 11 full blocks
            // (2816 samples) and a final one of 184, and just those 184 are copied in and out.
            const auto n = (uint32_t) std::min<size_t> (block, input.size() - start);
            std::copy_n (input.data() + start, n, inL.data());
            std::copy_n (input.data() + start, n, inR.data());

            // The null is the unused 64-bit buffer pointer. The final 0 is the constant mask: no
            // channel is promised to hold one unchanging value, so the plug-in has to read the
            // samples.
            clap_audio_buffer_t inputs { inPointers, nullptr, 2, 0, 0 };
            clap_audio_buffer_t outputs { outPointers, nullptr, 2, 0, 0 };
            clap_process_t process {};
            process.steady_time = (int64_t) start;
            process.frames_count = n;
            process.audio_inputs = &inputs;
            process.audio_outputs = &outputs;
            process.audio_inputs_count = process.audio_outputs_count = 1;
            // The events go with the first block only, since their times count from the start of
            // the block that carries them. Later blocks get the empty list, not a null one.
            process.in_events = (start == 0 && firstEvents != nullptr) ? &firstEvents->list : &none.list;
            process.out_events = &out.list;
            const auto status = plugin->process (plugin, &process);
            // Does not stop the loop, so a failing block still adds its samples and the output
            // keeps the length of the input.
            EXPECT_TRUE (status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP) << status;
            output.insert (output.end(), outR.begin(), outR.begin() + n);
        }
        return output;
    }

    /** Maps a host window of this size and shows the created editor inside it; 0 if the plug-in
        refuses the parent or the showing. */
    static Window embedEditor (Display* display, const clap_plugin_t* plugin, uint32_t width, uint32_t height, int x = 0, int y = 0)
    {
        // The editor must already have been created with gui->create. On success the caller owns
        // the returned window and destroys it after gui->destroy.
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, width, height, 0, 0, 0);
        XMapWindow (display, parent);
        // The plug-in talks to the server on a connection of its own: the window must exist
        // there before its id is handed over, so wait for the server to have processed it.
        XSync (display, False);

        const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        // show is reached only if the parent was accepted. On either refusal the window is
        // destroyed here, so the caller has nothing to clean up when it gets 0.
        if (gui->set_parent (plugin, &window) && gui->show (plugin))
            return parent;
        XDestroyWindow (display, parent);
        return 0;
    }

    /** Keeps JUCE's messages flowing, as a host's timer does, for this many 20 ms ticks. */
    void runHostTimer (const clap_plugin_t* plugin, int ticks)
    {
        // Calls on_timer for the first timer registered, so at least one must exist: front() on an
        // empty list is undefined. It runs on the calling thread, which has to be the main thread.
        // The sleep makes 6 ticks last at least 120 ms.
        const auto* timer = extension<clap_plugin_timer_support_t> (plugin, CLAP_EXT_TIMER_SUPPORT);
        for (int i = 0; i < ticks; ++i)
        {
            timer->on_timer (plugin, testHost.timerIds.front());
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    /** Runs the host timer until the condition holds (true) or a generous deadline passes (false). */
    template <typename Condition>
    bool runHostTimerUntil (const clap_plugin_t* plugin, Condition&& condition)
    {
        // The condition is tested before the first tick, so one that already holds costs no
        // waiting, and once more after the deadline, so a change made by the last tick still
        // counts. steady_clock keeps the deadline independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return condition();
            runHostTimer (plugin, 1);
        }
        return true;
    }

    /** Whether the plug-in has put a window of its own, mapped, inside the host's window. */
    static bool showsAWindowInside (Display* display, Window parent)
    {
        // XQueryTree lists direct children only and allocates the array, which the caller has to
        // release with XFree.
        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return false;
        bool viewable = false;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // Once a viewable child is found the others are no longer queried. IsViewable is
            // stricter than mapped: every ancestor has to be mapped too, so a child in a host
            // window that is not mapped does not count.
            viewable = viewable || (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable);
        }
        if (children != nullptr)
            XFree (children);
        return viewable;
    }

    /** Presses the left button at one point, drags to another in steps and lets go, as a person
        would (through the X server's test extension); the host timer keeps JUCE's messages going. */
    void dragWithTheMouse (Display* display, const clap_plugin_t* plugin, int fromX, int fromY, int toX, int toY)
    {
        // Coordinates are those of the screen, not of a window, and -1 means the screen the
        // pointer is on. Callers therefore put the host window at 0, 0, where both agree. Each
        // XSync makes the server act on the event before the ticks let the plug-in respond to it.
        XTestFakeMotionEvent (display, -1, fromX, fromY, CurrentTime);
        XSync (display, False);
        runHostTimer (plugin, 3);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        runHostTimer (plugin, 3);
        for (int step = 1; step <= 10; ++step)
        {
            // Multiplying before dividing keeps the steps even and makes step 10 land exactly on
            // the target. From x 1195 to 1045 the pointer visits 1180, 1165 and so on down to
            // 1045.
            XTestFakeMotionEvent (display, -1, fromX + (toX - fromX) * step / 10, fromY + (toY - fromY) * step / 10, CurrentTime);
            XSync (display, False);
            runHostTimer (plugin, 2);
        }
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        runHostTimer (plugin, 3);
    }

    /** Writes what the screen shows of the host window (its on-screen part) as a PPM picture. */
    static void writeScreenshot (Display* display, int windowX, int windowY, uint32_t width, uint32_t height, const std::string& name)
    {
        // XGetImage fails for a rectangle that leaves the screen, so the window is clipped to it
        // first. On a screen 1280 wide, a window 1920 wide at x = -648 gives x = 0 and w =
        // min(1272, 1280) - 0 = 1272.
        const int x = std::max (0, windowX), y = std::max (0, windowY);
        const int w = std::min (windowX + (int) width, DisplayWidth (display, DefaultScreen (display))) - x;
        const int h = std::min (windowY + (int) height, DisplayHeight (display, DefaultScreen (display))) - y;
        // Reads the root window and not the host window, so the picture holds what is really on
        // the screen, with the plug-in's child window in it. If no part is visible, nothing is
        // requested and no file is written.
        XImage* image = w > 0 && h > 0 ? XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap)
                                       : nullptr;
        if (image == nullptr)
            return;
        std::filesystem::create_directories (NIMBREL_SCREENSHOT_DIR);
        std::ofstream out (std::string (NIMBREL_SCREENSHOT_DIR) + "/" + name, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
            {
                // Takes red, green and blue from bits 16 to 23, 8 to 15 and 0 to 7, the usual
                // layout of a 24-bit TrueColor display. Binary PPM stores them in that order, one
                // byte each, with no padding between rows.
                const auto pixel = XGetPixel (image, column, row);
                out.put ((char) ((pixel >> 16) & 0xFF)).put ((char) ((pixel >> 8) & 0xFF)).put ((char) (pixel & 0xFF));
            }
        XDestroyImage (image);
    }

    // Static, so the module, its entry and its factory are shared by all tests of the suite,
    // whereas testHost and plugins are made anew for each test and start with empty counters.
    inline static void* module = nullptr;
    inline static const clap_plugin_entry_t* entry = nullptr;
    inline static const clap_plugin_factory_t* factory = nullptr;
    TestHost testHost;
    std::vector<const clap_plugin_t*> plugins;
};
} // namespace

// Checks the descriptor a host reads before it creates anything. Index 1 is one past the only
// plug-in and has to give null, and features has to end with a null pointer because hosts walk it
// without a count.
TEST_F (ClapHost, FactoryDescribesExactlyOnePlugin)
{
    EXPECT_EQ (entry->clap_version.major, 1u);
    EXPECT_EQ (entry->clap_version.minor, 2u);
    EXPECT_EQ (entry->clap_version.revision, 7u);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_STREQ (d->id, "audio.nimbrel.saturator");
    EXPECT_STREQ (d->name, "Nimbrel Saturator");
    EXPECT_STREQ (d->vendor, "Nimbrel Audio");
    EXPECT_STREQ (d->url, "");
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");
    EXPECT_STREQ (d->version, NIMBREL_VERSION);
    EXPECT_STREQ (d->description, "Multi-model saturation processor");
    ASSERT_NE (d->features, nullptr);
    EXPECT_STREQ (d->features[0], "audio-effect");
    EXPECT_STREQ (d->features[1], "distortion");
    EXPECT_STREQ (d->features[2], "stereo");
    EXPECT_EQ (d->features[3], nullptr);

    // An unknown id, a null id and an unknown factory id each have to give null. Nothing is
    // created, so these results bypass create() and need no destroy.
    EXPECT_EQ (factory->create_plugin (factory, &testHost.host, "audio.nimbrel.other"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &testHost.host, nullptr), nullptr);
    EXPECT_EQ (entry->get_factory ("clap.something-else"), nullptr);
}

// The two lists fix the set from both sides: an extension the plug-in gains or loses has to move
// from one to the other. The ids are spelled out, so a changed constant in a header cannot hide a
// changed id.
TEST_F (ClapHost, OffersExactlyTheDeclaredExtensions)
{
    const auto* plugin = create();
    for (const char* id : { "clap.audio-ports", "clap.gui", "clap.latency", "clap.note-name", "clap.note-ports", "clap.params",
                            "clap.render", "clap.state", "clap.tail", "clap.timer-support", "clap.track-info/1" })
        EXPECT_NE (plugin->get_extension (plugin, id), nullptr) << id;

    for (const char* id : { "clap.state-context/2", "clap.preset-load/2", "clap.audio-ports-activation/2", "clap.audio-ports-config",
                            "clap.surround/4", "clap.configurable-audio-ports/1", "clap.param-indication/4", "clap.remote-controls/2",
                            "clap.thread-pool", "clap.posix-fd-support", "clap.voice-info", "clap.context-menu/1",
                            "clap.resource-directory.draft/0", "clap.undo/1", "clap.project-location/2", "clap.webview/3", "bogus" })
        EXPECT_EQ (plugin->get_extension (plugin, id), nullptr) << id;
    EXPECT_EQ (plugin->get_extension (plugin, nullptr), nullptr);
}

TEST_F (ClapHost, OneStereoAudioPortEachWayAndNoNotePorts)
{
    const auto* plugin = create();
    const auto* audio = extension<clap_plugin_audio_ports_t> (plugin, CLAP_EXT_AUDIO_PORTS);
    // The note-ports extension is offered but reports zero ports each way, which is different from
    // not offering it at all.
    const auto* notes = extension<clap_plugin_note_ports_t> (plugin, CLAP_EXT_NOTE_PORTS);

    for (bool isInput : { true, false })
    {
        ASSERT_EQ (audio->count (plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (audio->get (plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        // Index 1 lies past the single port, and a null info pointer leaves nowhere to write. Both
        // have to be refused with false.
        EXPECT_FALSE (audio->get (plugin, 1, isInput, &info));
        EXPECT_FALSE (audio->get (plugin, 0, isInput, nullptr));
        EXPECT_EQ (notes->count (plugin, isInput), 0u);
    }
}

TEST_F (ClapHost, ParametersAreReportedInTheirOwnUnits)
{
    const auto* plugin = create();
    const auto* params = extension<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS);
    ASSERT_EQ (params->count (plugin), 14u);

    // The rows are in index order, so reordering the parameters breaks this table. Ranges are in
    // plain units and not in 0 to 1: Model runs from 0 to 15 for 16 choices and a slope from 0 to
    // 2 for three. The three Raw switches are the ones a host may not automate.
    const struct
    {
        const char* name;
        double min, max, defaultValue;
        bool stepped, automatable;
    } expected[] = {
        { "Model", 0, 15, 0, true, true },          { "Saturation", 0, 100, 0, false, true },
        { "Input", -18, 18, 0, false, true },       { "Low Cut", 20, 5000, 20, false, true },
        { "High Cut", 40, 22000, 22000, false, true }, { "Makeup", -9, 9, 0, false, true },
        { "Mix", 0, 100, 100, false, true },        { "Low Cut Slope", 0, 2, 0, true, true },
        { "High Cut Slope", 0, 2, 0, true, true },  { "Low Cut Enabled", 0, 1, 0, true, true },
        { "High Cut Enabled", 0, 1, 0, true, true }, { "Velvet Raw", 0, 1, 0, true, false },
        { "Flux Raw", 0, 1, 0, true, false },       { "Cobalt Raw", 0, 1, 0, true, false },
    };

    // Keyed by id, so two parameters sharing an id would leave fewer than 14 entries.
    std::map<clap_id, int> seen;
    for (uint32_t i = 0; i < 14; ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (plugin, i, &info));
        const auto& e = expected[i];
        EXPECT_STREQ (info.name, e.name);
        EXPECT_NEAR (info.min_value, e.min, 1e-3) << e.name;
        EXPECT_NEAR (info.max_value, e.max, 1e-3) << e.name;
        EXPECT_NEAR (info.default_value, e.defaultValue, 1e-3) << e.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.stepped) << e.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, e.automatable) << e.name;
        EXPECT_EQ (info.flags & CLAP_PARAM_IS_BYPASS, 0u) << e.name; // no wrapper bypass in CLAP
        ++seen[info.id];
    }
    EXPECT_EQ (seen.size(), 14u); // ids are unique
    EXPECT_FALSE (params->get_info (plugin, 14, nullptr));

    char text[64];
    // Text goes both ways: 1500 is shown as "1.5k", while the parser also has to take a typed "1.5
    // kHz". The small tolerance allows for rounding in the conversion.
    const auto highCut = parameterId (plugin, "High Cut");
    ASSERT_TRUE (params->value_to_text (plugin, highCut, 1500.0, text, sizeof (text)));
    EXPECT_STREQ (text, "1.5k");
    double parsed = 0.0;
    ASSERT_TRUE (params->text_to_value (plugin, highCut, "1.5 kHz", &parsed));
    EXPECT_NEAR (parsed, 1500.0, 0.05);
    ASSERT_TRUE (params->value_to_text (plugin, parameterId (plugin, "Model"), 4.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Cobalt");

    // Bad requests are refused.
    EXPECT_FALSE (params->get_value (plugin, 12345, &parsed));
    EXPECT_FALSE (params->get_value (plugin, highCut, nullptr));
    EXPECT_FALSE (params->value_to_text (plugin, 12345, 1.0, text, sizeof (text)));
    EXPECT_FALSE (params->text_to_value (plugin, highCut, nullptr, &parsed));

    // Host values: clamped when out of range, ignored when not finite.
    setValue (plugin, "Saturation", 500.0);
    EXPECT_NEAR (value (plugin, "Saturation"), 100.0, 1e-3);
    setValue (plugin, "Saturation", std::nan (""));
    EXPECT_NEAR (value (plugin, "Saturation"), 100.0, 1e-3);
    setValue (plugin, "Saturation", 42.0);
    EXPECT_NEAR (value (plugin, "Saturation"), 42.0, 1e-3);
}

TEST_F (ClapHost, ProcessesWithParameterEventsAndTheDryPathDelayedByTheLatency)
{
    const auto* plugin = create();
    InputEvents none;
    OutputEvents out;

    // Before activation, processing is refused without harm.
    clap_process_t early {};
    // The event lists are real though empty, and there are no frames and no audio buffers, so the
    // error has to come without the plug-in needing any of them.
    early.in_events = &none.list;
    early.out_events = &out.list;
    EXPECT_EQ (plugin->process (plugin, &early), CLAP_PROCESS_ERROR);

    setValue (plugin, "Mix", 0.0); // as restored before activation: no glide from 100 %
    // Block sizes from 1 to 256 are announced, which is why run is called below with 256. At 48
    // kHz the tail of 48000 samples is one second.
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 256));
    EXPECT_EQ (extension<clap_plugin_latency_t> (plugin, CLAP_EXT_LATENCY)->get (plugin), 110u);
    EXPECT_EQ (extension<clap_plugin_tail_t> (plugin, CLAP_EXT_TAIL)->get (plugin), 48000u);
    ASSERT_TRUE (plugin->start_processing (plugin));

    InputEvents events;
    // With Mix at 0 none of the saturated signal may reach the output, so Saturation at 70 must
    // not alter a sample. That its event arrived at all is checked by reading the value back after
    // the run.
    events.add (parameterId (plugin, "Mix"), 0.0);
    events.add (parameterId (plugin, "Saturation"), 70.0);

    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);
    std::vector<float> input (3000);
    for (auto& sample : input)
        sample = noise (random);

    const auto output = run (plugin, input, 256, &events);
    // Exact equality, with no tolerance: the dry path may delay but not change the signal. Samples
    // 0 to 109 are zero, sample 110 equals input[0] and sample 2999 equals input[2889]. The ASSERT
    // stops at the first difference.
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], i < 110 ? 0.0f : input[i - 110]) << i;
    EXPECT_NEAR (value (plugin, "Saturation"), 70.0, 1e-3);

    // CLAP's order on the way out is stop_processing, then deactivate, then destroy, and TearDown
    // does the last.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
}

// After loud input and then silence, the plug-in reports sleep once its output has settled to
// exact zeros, and only then; input wakes it with the output it would have given anyway.
TEST_F (ClapHost, SleepsOnceSilenceHasSettledAndWakesOnInput)
{
    const auto* plugin = create();
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    ASSERT_TRUE (plugin->start_processing (plugin));

    std::vector<float> inL (512), inR (512), outL (512), outR (512);
    float* inPointers[] = { inL.data(), inR.data() };
    float* outPointers[] = { outL.data(), outR.data() };
    InputEvents none;
    OutputEvents out;
    int64_t time = 0;

    // Does not use run(), because the test needs the exact status of each block and both output
    // channels. Each call moves time on by 512, which keeps the sine continuous from block to
    // block and steady_time increasing.
    const auto processBlock = [&] (float level) {
        for (size_t i = 0; i < inL.size(); ++i)
            inL[i] = inR[i] = level * (float) std::sin (0.05 * (double) (time + (int64_t) i));
        clap_audio_buffer_t inputs { inPointers, nullptr, 2, 0, 0 };
        clap_audio_buffer_t outputs { outPointers, nullptr, 2, 0, 0 };
        clap_process_t process {};
        process.steady_time = time;
        process.frames_count = 512;
        process.audio_inputs = &inputs;
        process.audio_outputs = &outputs;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = &none.list;
        process.out_events = &out.list;
        time += 512;
        return plugin->process (plugin, &process);
    };
    // Compares with exact zero, so even a tiny remainder of the tail counts as sound. Negative
    // zero equals zero and passes.
    const auto outputIsSilent = [&] {
        for (size_t i = 0; i < outL.size(); ++i)
            if (outL[i] != 0.0f || outR[i] != 0.0f)
                return false;
        return true;
    };

    // 50 blocks of 512 are 25600 samples, a little over half a second at 48 kHz. No block with
    // sound in it may report sleep.
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ (processBlock (0.8f), CLAP_PROCESS_CONTINUE);

    // Silence: the tail rings out, then settles; a generous deadline of a minute of audio.
    int blocksToSleep = -1;
    // 60 * 48000 / 512 comes to 5625 blocks.
    for (int k = 0; k < 60 * 48000 / 512; ++k)
    {
        const auto status = processBlock (0.0f);
        ASSERT_NE (status, CLAP_PROCESS_ERROR);
        if (status == CLAP_PROCESS_SLEEP)
        {
            // Looks at the output of the very block that reported sleep: a plug-in that slept one
            // block too early would cut off the end of its tail.
            ASSERT_TRUE (outputIsSilent()) << "sleep reported over output that is not silent, block " << k;
            blocksToSleep = k;
            break;
        }
    }
    // Catches two cases: -1, where sleep was not reported at all, and 0, where it came with the
    // first silent block although delayed input was still due to come out.
    ASSERT_GE (blocksToSleep, 1) << "never reported sleep";
    // At 48 samples per millisecond, 94 blocks would print as 94 * 512 / 48, about 1002.7 ms.
    std::cout << "Sleep reported after " << blocksToSleep * 512 / 48.0 << " ms of silence" << std::endl;

    // A host keeps calling a sleeping plug-in with silence only if it chooses to: it stays asleep.
    EXPECT_EQ (processBlock (0.0f), CLAP_PROCESS_SLEEP);

    // Input returns: the plug-in processes it (the dry signal appears after the latency).
    EXPECT_EQ (processBlock (0.8f), CLAP_PROCESS_CONTINUE);
    // The block of 512 is longer than the latency of 110 samples, so the returning input has to be
    // heard within the same call that wakes the plug-in.
    EXPECT_FALSE (outputIsSilent());

    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
}

TEST_F (ClapHost, StateRoundTripsAndBadStatesAreRefused)
{
    // Two instances, so the values can reach the second only through the saved bytes and not
    // through anything the first one still holds.
    const auto* first = create();
    const auto* second = create();
    setValue (first, "Saturation", 33.3);
    setValue (first, "Model", 3.0);
    setValue (first, "Flux Raw", 1.0);

    const auto* state = extension<clap_plugin_state_t> (first, CLAP_EXT_STATE);
    MemoryStream saved;
    ASSERT_TRUE (state->save (first, &saved.out));
    // More than 8 bytes, the size of the two-word header that the handmade states below also begin
    // with.
    ASSERT_GT (saved.bytes.size(), 8u);

    ASSERT_TRUE (state->load (second, &saved.in));
    EXPECT_NEAR (value (second, "Saturation"), 33.3, 1e-3);
    EXPECT_NEAR (value (second, "Model"), 3.0, 1e-6);
    EXPECT_NEAR (value (second, "Flux Raw"), 1.0, 1e-6);

    // Truncated, foreign and empty states: refused, nothing changes.
    setValue (second, "Saturation", 12.0);
    MemoryStream truncated;
    truncated.bytes.assign (saved.bytes.begin(), saved.bytes.begin() + (long) saved.bytes.size() / 2);
    MemoryStream foreign;
    const std::string xml = "<?xml version=\"1.0\"?><OtherPlugin><PARAM id=\"saturation\" value=\"90\"/></OtherPlugin>";
    // The second word is the length of the text plus 1 for the zero byte appended below. As the
    // framing is correct, this state has to be refused for its content, the foreign root element.
    const uint32_t header[] = { 0x21324356u, (uint32_t) xml.size() + 1 };
    foreign.bytes.assign ((const char*) header, (const char*) header + sizeof (header));
    foreign.bytes.insert (foreign.bytes.end(), xml.begin(), xml.end());
    foreign.bytes.push_back (0);
    MemoryStream empty;
    MemoryStream recursive; // a self-referencing entity would overflow the parser's stack
    // The root element is the plug-in's own here, so a check of its name alone would let this text
    // through.
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE NimbrelSaturatorState [<!ENTITY x \"a&x;b\">]>"
                            "<NimbrelSaturatorState><PARAM id=\"saturation\" value=\"&x;\"/></NimbrelSaturatorState>";
    const uint32_t dtdHeader[] = { 0x21324356u, (uint32_t) dtd.size() + 1 };
    recursive.bytes.assign ((const char*) dtdHeader, (const char*) dtdHeader + sizeof (dtdHeader));
    recursive.bytes.insert (recursive.bytes.end(), dtd.begin(), dtd.end());
    recursive.bytes.push_back (0);

    // Each stream is loaded once, from its beginning. EXPECT lets the loop try the remaining
    // states after one has failed.
    for (auto* bad : { &truncated, &foreign, &empty, &recursive })
    {
        EXPECT_FALSE (state->load (second, &bad->in));
        EXPECT_NEAR (value (second, "Saturation"), 12.0, 1e-3);
    }
    EXPECT_FALSE (state->load (second, nullptr));
    EXPECT_FALSE (state->save (second, nullptr));
}

TEST_F (ClapHost, MainThreadCallsFromAnotherThreadAreRefused)
{
    const auto* plugin = create();
    // Makes the host's thread check say no while the call really comes from the main thread. The
    // plug-in is expected to ask the host and refuse.
    testHost.pretendWrongThread = true;
    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, 512));
    MemoryStream stream;
    EXPECT_FALSE (extension<clap_plugin_state_t> (plugin, CLAP_EXT_STATE)->save (plugin, &stream.out));
    // Reset before the calls that have to succeed, and so that TearDown's destroy is seen as
    // coming from the main thread again.
    testHost.pretendWrongThread = false;
    EXPECT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, 512)); // already active
    plugin->deactivate (plugin);
}

TEST_F (ClapHost, EditorOpensInAHostWindow)
{
    if (! nimbrel::test::displayIsConfigured())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";
    Display* display = nimbrel::test::openDisplayPatiently();
    ASSERT_NE (display, nullptr) << "the X display refused connections for 30 s";

    const auto* plugin = create();
    const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
    const auto* timer = extension<clap_plugin_timer_support_t> (plugin, CLAP_EXT_TIMER_SUPPORT);
    // The timer has to be registered during init, before any editor exists. The ticks below need
    // its id.
    ASSERT_FALSE (testHost.timerIds.empty()); // JUCE's messages are pumped by a host timer

    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));
    // Refusing the foreign window system must leave no half-made editor behind, as the create for
    // X11 on the next line has to succeed.
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false));
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_GT (width, 0u);
    EXPECT_GT (height, 0u);

    // A parent the X server does not know (gone, or never made known to it) is refused rather
    // than accepted with an editor that never appears.
    const Window gone = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
    XDestroyWindow (display, gone);
    XSync (display, False);
    clap_window_t goneWindow {};
    goneWindow.api = CLAP_WINDOW_API_X11;
    goneWindow.x11 = gone;
    EXPECT_FALSE (gui->set_parent (plugin, &goneWindow));

    // The refused parent must not have spoiled the editor: the same one is now put into a real
    // window.
    const Window parent = embedEditor (display, plugin, width, height);
    ASSERT_NE (parent, 0u);

    // The child window may appear only after messages have been handled, so this ticks the host
    // timer until it does.
    EXPECT_TRUE (runHostTimerUntil (plugin, [&] { return showsAWindowInside (display, parent); }));
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 960u);
    EXPECT_EQ (height, 640u);

    // Resizable within 804 x 536 .. 1440 x 960 at the ratio 1.5.
    EXPECT_TRUE (gui->can_resize (plugin));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_EQ (hints.aspect_ratio_width, 1500u);
    EXPECT_EQ (hints.aspect_ratio_height, 1000u);
    // adjust_size changes both numbers in place to a size the editor accepts: 3000 x 3000 has to
    // come down to at most 1440 x 960, and 100 x 100 has to go up to at least 804 x 536.
    uint32_t w = 3000, h = 3000;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    EXPECT_LE (w, 1440u);
    EXPECT_LE (h, 960u);
    w = 100, h = 100;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    EXPECT_GE (w, 804u);
    EXPECT_GE (h, 536u);
    // Plays the host's part: it resizes its own window first and then tells the plug-in. The new
    // size may take some ticks to be reported, hence the wait.
    XResizeWindow (display, parent, 1440, 960);
    ASSERT_TRUE (gui->set_size (plugin, 1440, 960));
    EXPECT_TRUE (runHostTimerUntil (plugin, [&] { return gui->get_size (plugin, &width, &height) && width == 1440u; }));
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1440u);
    EXPECT_EQ (height, 960u);

    // The editor goes before the window that holds it, because destroying an X window destroys its
    // children too. The tick in between lets the plug-in handle messages left over from closing.
    EXPECT_TRUE (gui->hide (plugin));
    gui->destroy (plugin);
    timer->on_timer (plugin, testHost.timerIds.front());
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

TEST_F (ClapHost, EditorOpensAndClosesRepeatedlyWhileAudioRuns)
{
    if (! nimbrel::test::displayIsConfigured())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";
    Display* display = nimbrel::test::openDisplayPatiently();
    ASSERT_NE (display, nullptr) << "the X display refused connections for 30 s";

    const auto* plugin = create();
    const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
    setValue (plugin, "Saturation", 60.0);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 256));

    // The audio thread processes throughout, as a playing host does, while each editor subscribes
    // to the telemetry and the meter and lets them go again.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           // Called on the audio thread, as CLAP requires for start_processing,
                           // stop_processing and process. The host's thread check answers
                           // accordingly for this thread.
                           EXPECT_TRUE (plugin->start_processing (plugin));
                           std::vector<float> input (256);
                           for (int block = 0; running.load(); ++block)
                           {
                               // Wrapping at 125664 keeps the argument small enough for float
                               // precision, and the wave stays nearly seamless: 0.05 * 125664 is
                               // 6283.2, almost exactly 1000 full turns of 2 pi.
                               for (size_t i = 0; i < input.size(); ++i)
                                   input[i] = 0.5f * std::sin (0.05f * (float) ((block * 256 + (int) i) % 125664));
                               // Exactly one block per call, so steady_time is 0 each time. The
                               // output is dropped, since what matters here is that processing
                               // goes on while editors come and go.
                               run (plugin, input, 256);
                               blocks.fetch_add (1);
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           }
                           plugin->stop_processing (plugin);
                       });

    const int cycles = nimbrel::test::editorCycles (20);
    for (int i = 0; i < cycles; ++i)
    {
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        const Window parent = embedEditor (display, plugin, width, height);
        ASSERT_NE (parent, 0u);
        // Each open lasts at least a few frames (120 ms), as it does in any host. Mesa's software
        // rasteriser (22.3) has been seen to crash in its own threads when the framework shuts a
        // context down from the message thread some 20 ms after the first frame began.
        runHostTimer (plugin, nimbrel::test::lingersOnCycle (i) ? 10 : 6);
        EXPECT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        runHostTimer (plugin, 1);
        XDestroyWindow (display, parent);
    }

    // The order is needed: the flag ends the loop, the thread then calls stop_processing itself,
    // and only after the join may the main thread deactivate.
    running.store (false);
    audio.join();
    // Shows that audio really ran, without which the cycles above would have tested nothing but
    // the editor.
    EXPECT_GT (blocks.load(), 0);
    plugin->deactivate (plugin);
    XCloseDisplay (display);
}


// CLAP sizes are physical pixels on X11. At every GUI scale, given by the host (set_scale) or, where
// the host gives none, taken from the desktop (here GDK_SCALE: the virtual display runs no XSETTINGS
// daemon), the editor is its design size times the scale, its window fills the host's window, and
// the screen shows the editor down to its bottom-right resize corner.
TEST_F (ClapHost, EditorIsItsDesignSizeInPhysicalPixelsAtEveryScale)
{
    if (! nimbrel::test::displayIsConfigured())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";
    Display* display = nimbrel::test::openDisplayPatiently();
    ASSERT_NE (display, nullptr) << "the X display refused connections for 30 s";
    const int screenWidth = DisplayWidth (display, DefaultScreen (display));
    const int screenHeight = DisplayHeight (display, DefaultScreen (display));

    // The third case gives both sources, 2.0 from the host and "1" from the desktop, and expects
    // the host's to win.
    const struct
    {
        double scale;
        bool fromHost;
        const char* desktopScale;
    } cases[] = { { 1.0, true, nullptr }, { 1.5, true, nullptr }, { 2.0, true, "1" },
                  { 1.0, false, nullptr }, { 1.5, false, "1.5" }, { 2.0, false, "2" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.scale) + (c.fromHost ? " from the host" : " from the desktop"));
        // Set before create(), so that the scale is in place by the time the plug-in and its
        // editor come up.
        const nimbrel::test::ScopedEnvironment desktop ("GDK_SCALE", c.desktopScale);
        const auto* plugin = create();
        const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        // Comes after gui->create and before the size is read, because the size has to reflect the
        // scale already.
        if (c.fromHost)
            EXPECT_TRUE (gui->set_scale (plugin, c.scale));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        // At 1.5 this expects 1440 x 960 and at 2.0 it expects 1920 x 1280, with one pixel allowed
        // for rounding.
        EXPECT_NEAR (width, 960.0 * c.scale, 1.0);
        EXPECT_NEAR (height, 640.0 * c.scale, 1.0);

        // Placed so that its bottom-right corner is on the screen, however large it is.
        const int x = std::min (0, screenWidth - (int) width - 8), y = std::min (0, screenHeight - (int) height - 8);
        const Window parent = embedEditor (display, plugin, width, height, x, y);
        ASSERT_NE (parent, 0u);
        EXPECT_TRUE (runHostTimerUntil (plugin, [&] {
            const auto size = nimbrel::test::childWindowSize (display, parent);
            return std::abs ((int) size.first - (int) width) <= 1 && std::abs ((int) size.second - (int) height) <= 1;
        })) << nimbrel::test::childWindowSize (display, parent).first << " x " << nimbrel::test::childWindowSize (display, parent).second;
        // A window of the right size may still be unpainted or painted only in part, so this waits
        // for the picture itself to reach the corner.
        EXPECT_TRUE (runHostTimerUntil (plugin, [&] { return nimbrel::test::editorCoversBottomRight (display, x, y, width, height); }));
        // A scale of 1.5 given by the host gives "clap-editor-scale-150-host.ppm". The suffix
        // keeps the two cases of one scale from overwriting each other.
        writeScreenshot (display, x, y, width, height,
                         "clap-editor-scale-" + std::to_string ((int) std::lround (c.scale * 100)) + (c.fromHost ? "-host" : "-desktop") + ".ppm");
        std::cout << "scale " << c.scale << (c.fromHost ? " (host)" : " (desktop)") << ": host window " << width << " x " << height
                  << ", editor window " << nimbrel::test::childWindowSize (display, parent).first << " x " << nimbrel::test::childWindowSize (display, parent).second
                  << std::endl;

        // The host's resize hints and its own sizes speak the same pixels.
        uint32_t w = 100, h = 100;
        ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
        EXPECT_NEAR (w, 804.0 * c.scale, 2.0);
        EXPECT_NEAR (h, 536.0 * c.scale, 2.0);
        w = 5000, h = 5000;
        ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
        EXPECT_NEAR (w, 1440.0 * c.scale, 2.0);
        EXPECT_NEAR (h, 960.0 * c.scale, 2.0);

        EXPECT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        runHostTimer (plugin, 1);
        XDestroyWindow (display, parent);
    }
    XCloseDisplay (display);
}

// Dragging the editor's own resize corner asks the host first (request_resize, in physical
// pixels): granted, the editor and its window take the new size and get_size reports it; refused,
// both stay where the host has them.
TEST_F (ClapHost, ResizingFromTheEditorsCornerAsksTheHostInPhysicalPixels)
{
    if (! nimbrel::test::displayIsConfigured())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";
    Display* display = nimbrel::test::openDisplayPatiently();
    ASSERT_NE (display, nullptr) << "the X display refused connections for 30 s";
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        GTEST_SKIP() << "the X server has no XTEST extension to drag with";

    const auto* plugin = create();
    const auto* gui = extension<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    // An uneven scale tells physical from logical pixels: 960 x 640 becomes 1200 x 800, so a
    // request made in the wrong unit would be off by a quarter.
    ASSERT_TRUE (gui->set_scale (plugin, 1.25));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    ASSERT_EQ (width, 1200u);
    ASSERT_EQ (height, 800u);
    const Window parent = embedEditor (display, plugin, width, height);
    ASSERT_NE (parent, 0u);
    // The drag needs something to grab: until the corner is on the screen, a button press there
    // could miss the editor.
    ASSERT_TRUE (runHostTimerUntil (plugin, [&] { return nimbrel::test::editorCoversBottomRight (display, 0, 0, width, height); }));

    // Granted: the host's window follows, as a host's would.
    testHost.acceptResizes = true;
    // Pressed at 1195, 795, which is 5 pixels inside the corner, and let go at 1045, 695. Moving
    // by -150 and -100 keeps the ratio of 1.5, so about 1050 x 700 should be asked for.
    dragWithTheMouse (display, plugin, (int) width - 5, (int) height - 5, (int) width - 155, (int) height - 105);
    ASSERT_TRUE (runHostTimerUntil (plugin, [&] { return ! testHost.resizeRequests.empty(); }));
    // One drag may send several requests. The last is the size the editor ends up with.
    const auto granted = testHost.resizeRequests.back();
    EXPECT_LT (granted.first, width);
    EXPECT_NEAR ((double) granted.first / granted.second, 1.5, 0.01);
    EXPECT_NEAR (granted.first, 1200 - 150, 8); // the drag, in the host's pixels
    // Only the host window is resized here, without a call to set_size: accepting the request has
    // to be enough for the editor to adopt the size.
    XResizeWindow (display, parent, granted.first, granted.second);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE (runHostTimerUntil (plugin, [&] { return gui->get_size (plugin, &w, &h) && std::make_pair (w, h) == granted; }));
    EXPECT_TRUE (runHostTimerUntil (plugin, [&] {
        const auto size = nimbrel::test::childWindowSize (display, parent);
        return std::abs ((int) size.first - (int) granted.first) <= 1 && std::abs ((int) size.second - (int) granted.second) <= 1;
    }));

    // Refused: nothing moves.
    testHost.acceptResizes = false;
    // Cleared so that the wait below can be met only by a request from the second drag.
    testHost.resizeRequests.clear();
    // If 1050 x 700 was granted, this goes from 1045, 695 to 945, 628, again close to the ratio of
    // 1.5.
    dragWithTheMouse (display, plugin, (int) granted.first - 5, (int) granted.second - 5, (int) granted.first - 105, (int) granted.second - 72);
    ASSERT_TRUE (runHostTimerUntil (plugin, [&] { return ! testHost.resizeRequests.empty(); }));
    // The request shows that the drag reached the editor. These ticks, at least 100 ms, then give
    // a resize made in spite of the refusal time to show before the sizes are compared.
    runHostTimer (plugin, 5);
    ASSERT_TRUE (gui->get_size (plugin, &w, &h));
    EXPECT_EQ (std::make_pair (w, h), granted);
    const auto size = nimbrel::test::childWindowSize (display, parent);
    EXPECT_NEAR (size.first, granted.first, 1);
    EXPECT_NEAR (size.second, granted.second, 1);
    EXPECT_TRUE (nimbrel::test::editorCoversBottomRight (display, 0, 0, granted.first, granted.second));

    EXPECT_TRUE (gui->hide (plugin));
    gui->destroy (plugin);
    runHostTimer (plugin, 1);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
