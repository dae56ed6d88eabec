#pragma once

// Parts of the CLAP 1.x ABI that the CLAP 1.1 headers we build against do not declare yet. The
// layouts are those of the published CLAP 1.2 headers (ABI-stable across 1.x).

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

extern "C"
{

// The CLAP version this wrapper speaks, as reported in the entry and the descriptor.
static constexpr clap_version_t juceClapReportedVersion { 1, 2, 7 };

static constexpr const char CLAP_EXT_TAIL[] = "clap.tail";
typedef struct clap_plugin_tail
{
    uint32_t (CLAP_ABI* get) (const clap_plugin_t* plugin); // >= INT32_MAX means infinite
} clap_plugin_tail_t;

static constexpr const char CLAP_EXT_RENDER[] = "clap.render";
enum
{
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;
typedef struct clap_plugin_render
{
    bool (CLAP_ABI* has_hard_realtime_requirement) (const clap_plugin_t* plugin);
    bool (CLAP_ABI* set) (const clap_plugin_t* plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

static constexpr const char CLAP_EXT_NOTE_NAME[] = "clap.note-name";
typedef struct clap_note_name
{
    char name[CLAP_NAME_SIZE];
    int16_t port;
    int16_t key;
    int16_t channel;
} clap_note_name_t;
typedef struct clap_plugin_note_name
{
    uint32_t (CLAP_ABI* count) (const clap_plugin_t* plugin);
    bool (CLAP_ABI* get) (const clap_plugin_t* plugin, uint32_t index, clap_note_name_t* noteName);
} clap_plugin_note_name_t;

static constexpr const char CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";
static constexpr const char CLAP_EXT_TRACK_INFO_COMPAT[] = "clap.track-info.draft/1";
enum
{
    CLAP_TRACK_INFO_HAS_TRACK_NAME = (1 << 0),
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = (1 << 1),
};
typedef struct clap_color
{
    uint8_t alpha, red, green, blue;
} clap_color_t;
typedef struct clap_track_info
{
    uint64_t flags;
    char name[CLAP_NAME_SIZE];
    clap_color_t color;
    int32_t audio_channel_count;
    const char* audio_port_type;
} clap_track_info_t;
typedef struct clap_plugin_track_info
{
    void (CLAP_ABI* changed) (const clap_plugin_t* plugin);
} clap_plugin_track_info_t;
typedef struct clap_host_track_info
{
    bool (CLAP_ABI* get) (const clap_host_t* host, clap_track_info_t* info);
} clap_host_track_info_t;

}
