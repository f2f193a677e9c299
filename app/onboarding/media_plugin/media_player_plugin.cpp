// The plugin corvane-intro-video: the intro video played with GStreamer. A playbin decodes it; its
// pictures arrive through an appsink as RGB frames that a plain QWidget paints, so no OpenGL
// context (nor a software rasteriser) is ever made. The application loads the plugin with
// QPluginLoader when the onboarding first shows its video, so GStreamer stays out of a process
// that never shows the onboarding.
//
// Threads: GStreamer hands frames and bus messages over on its own streaming threads. Those reach
// only a Mailbox that GStreamer co-owns (a shared_ptr freed by GStreamer's destroy notifications),
// never the player: the mailbox posts one wake-up event at a time to the player on the main thread,
// and the player unhooks itself from it before it stops the pipeline. The player stops the
// pipeline (GST_STATE_NULL, which joins the streaming threads) before it releases it, from any
// state.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/onboarding/video_backend.h"

namespace app {
namespace {

// The frames' layout in memory: one 32-bit word per pixel, 0xffRRGGBB, as QImage::Format_RGB32.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kFrameCaps[] = "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1";
#else
constexpr char kFrameCaps[] = "video/x-raw,format=xRGB,pixel-aspect-ratio=1/1";
#endif

const QEvent::Type kWakeEvent = QEvent::Type(QEvent::registerEventType());

// What GStreamer's threads hand to the main thread. Owned together by the player and by
// GStreamer (the appsink's callbacks and the bus's sync handler each hold a reference).
struct Mailbox {
    std::mutex mutex;
    QObject* receiver = nullptr;  // the player, cleared on the main thread before it goes
    QImage frame;                 // the newest frame not yet shown
    bool wakePosted = false;

    // Under mutex: asks the receiver to look at the mailbox, once until it has looked.
    void wakeLocked() {
        if (receiver && !wakePosted) {
            wakePosted = true;
            QCoreApplication::postEvent(receiver, new QEvent(kWakeEvent));
        }
    }
};
using MailboxRef = std::shared_ptr<Mailbox>;

void releaseMailboxRef(gpointer data) { delete static_cast<MailboxRef*>(data); }

// The video's bytes for a qrc: source, which GStreamer cannot read itself: an appsrc serves them
// on request. Owned by the appsrc's callbacks (freed with the appsrc).
struct ResourceBytes {
    QByteArray bytes;
    std::atomic<quint64> offset{0};
};

void releaseResourceBytes(gpointer data) { delete static_cast<ResourceBytes*>(data); }

void resourceNeedData(GstAppSrc* source, guint length, gpointer data) {
    auto* resource = static_cast<ResourceBytes*>(data);
    const quint64 offset = resource->offset.load();
    const quint64 size = quint64(resource->bytes.size());
    if (offset >= size) {
        gst_app_src_end_of_stream(source);
        return;
    }
    const quint64 count = qMin<quint64>(length > 0 ? length : 65536, size - offset);
    GstBuffer* buffer = gst_buffer_new_memdup(resource->bytes.constData() + offset, gsize(count));
    GST_BUFFER_OFFSET(buffer) = offset;
    resource->offset.store(offset + count);
    gst_app_src_push_buffer(source, buffer);  // takes the buffer
}

gboolean resourceSeekData(GstAppSrc*, guint64 offset, gpointer data) {
    auto* resource = static_cast<ResourceBytes*>(data);
    if (offset > quint64(resource->bytes.size())) return FALSE;
    resource->offset.store(offset);
    return TRUE;
}

// playbin's "source-setup" for appsrc://: serves the bytes this handler was connected with.
void setUpResourceSource(GstElement*, GstElement* source, gpointer data) {
    if (!GST_IS_APP_SRC(source)) return;
    const QByteArray& bytes = *static_cast<QByteArray*>(data);
    auto* app = GST_APP_SRC(source);
    gst_app_src_set_stream_type(app, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    gst_app_src_set_size(app, gint64(bytes.size()));
    g_object_set(source, "format", GST_FORMAT_BYTES, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = resourceNeedData;
    callbacks.seek_data = resourceSeekData;
    gst_app_src_set_callbacks(app, &callbacks, new ResourceBytes{bytes, {}}, releaseResourceBytes);
}

void releaseByteArray(gpointer data, GClosure*) { delete static_cast<QByteArray*>(data); }

// The appsink's new frame (or, while paused, its preroll frame), on a streaming thread.
GstFlowReturn takeFrame(GstSample* sample, Mailbox& mailbox) {
    if (!sample) return GST_FLOW_OK;  // flushed by a seek or the stop in between: nothing to show
    GstVideoInfo info;
    GstVideoFrame frame;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // A copy: the decoder reuses its buffers once the sample is released.
        const QImage image = QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                                    GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32)
                                 .copy();
        gst_video_frame_unmap(&frame);
        std::lock_guard lock(mailbox.mutex);
        mailbox.frame = image;
        mailbox.wakeLocked();
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    return takeFrame(gst_app_sink_pull_sample(sink), **static_cast<MailboxRef*>(data));
}

GstFlowReturn newPreroll(GstAppSink* sink, gpointer data) {
    return takeFrame(gst_app_sink_pull_preroll(sink), **static_cast<MailboxRef*>(data));
}

// Every bus message, on the thread that posts it: the message stays queued for the main thread,
// which the mailbox wakes.
GstBusSyncReply busMessagePosted(GstBus*, GstMessage*, gpointer data) {
    Mailbox& mailbox = **static_cast<MailboxRef*>(data);
    std::lock_guard lock(mailbox.mutex);
    mailbox.wakeLocked();
    return GST_BUS_PASS;
}

// playbin's GstPlayFlags bit for sound (the enumeration is not in GStreamer's public headers).
constexpr guint kPlayFlagAudio = 1u << 1;

// The desktop's audio output: the sound server (PulseAudio, or PipeWire's PulseAudio service),
// else the sound card through ALSA, or a fakesink that keeps the picture's pace when neither
// opens. The two are tried by name rather than through autoaudiosink, whose search goes on to
// JACK and OSS and leaves their libraries loaded for the rest of the session on a machine without
// sound.
GstElement* makeAudioSink() {
    for (const char* name : {"pulsesink", "alsasink"}) {
        GstElement* sink = gst_element_factory_make(name, nullptr);
        if (!sink) continue;
        gst_object_ref_sink(sink);
        if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            return sink;  // the caller's reference
        }
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    GstElement* fake = gst_element_factory_make("fakesink", nullptr);
    if (fake) {
        g_object_set(fake, "sync", TRUE, nullptr);
        gst_object_ref_sink(fake);
    }
    return fake;
}

// The video's view: the newest frame, scaled to fit and centred on black.
class VideoView final : public QWidget {
public:
    explicit VideoView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(16, 9);
    }
    void setFrame(QImage frame) {
        frame_ = std::move(frame);
        update();
    }
    const QImage& frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (frame_.isNull()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize size = frame_.size().scaled(this->size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), size);
        target.moveCenter(rect().center());
        painter.drawImage(target, frame_);
    }

private:
    QImage frame_;
};

class MediaPlayer final : public QObject, public CWIntroVideoBackend {
public:
    MediaPlayer(const QUrl& source, QWidget* parent, Events events)
        : events_(std::move(events)), mailbox_(std::make_shared<Mailbox>()), view_(new VideoView(parent)) {
        mailbox_->receiver = this;
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("GStreamer cannot start");
            if (error) g_error_free(error);
            failLater(QStringLiteral("no media backend: %1").arg(reason));
            return;
        }
        pipeline_ = gst_element_factory_make("playbin", nullptr);
        GstElement* videoSink = gst_element_factory_make("appsink", nullptr);
        if (!pipeline_ || !videoSink) {
            if (videoSink) gst_object_unref(gst_object_ref_sink(videoSink));
            if (pipeline_) gst_object_unref(gst_object_ref_sink(pipeline_));
            pipeline_ = nullptr;
            failLater(QStringLiteral("no media backend: GStreamer's playbin or appsink is missing"));
            return;
        }
        gst_object_ref_sink(pipeline_);

        GstCaps* caps = gst_caps_from_string(kFrameCaps);
        g_object_set(videoSink, "caps", caps, "max-buffers", 2u, "drop", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = newSample;
        callbacks.new_preroll = newPreroll;
        gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &callbacks, new MailboxRef(mailbox_), releaseMailboxRef);
        g_object_set(pipeline_, "video-sink", videoSink, nullptr);  // playbin takes the floating reference
        // No sound output until the stream is known to have sound (see useSoundIfAny()): an audio
        // sink and its libraries (the sound server's client, ALSA) cost megabytes for the rest of
        // the session, and the shipped video has no sound track.
        guint flags = 0;
        g_object_get(pipeline_, "flags", &flags, nullptr);
        g_object_set(pipeline_, "flags", flags & ~kPlayFlagAudio, nullptr);

        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, busMessagePosted, new MailboxRef(mailbox_), releaseMailboxRef);
        gst_object_unref(bus);

        if (source.scheme() == QLatin1String("qrc")) {
            QFile file(QLatin1Char(':') + source.path());
            if (!file.open(QIODevice::ReadOnly)) {
                failLater(QStringLiteral("the video %1 is missing").arg(source.toString()));
                return;
            }
            g_signal_connect_data(pipeline_, "source-setup", G_CALLBACK(setUpResourceSource), new QByteArray(file.readAll()),
                                  releaseByteArray, GConnectFlags(0));
            g_object_set(pipeline_, "uri", "appsrc://", nullptr);
        } else {
            g_object_set(pipeline_, "uri", source.toEncoded().constData(), nullptr);
        }
        // Prerolled at once, so the duration is known and the first picture shows before play().
        if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            failLater(QStringLiteral("the video cannot be opened"));
        }
    }

    ~MediaPlayer() override {
        {
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->receiver = nullptr;
        }
        if (pipeline_) {
            // NULL stops and joins every streaming thread (the change to NULL is never
            // asynchronous); only then is the pipeline released.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(pipeline_);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_bus_set_flushing(bus, TRUE);
            gst_object_unref(bus);
            gst_object_unref(pipeline_);
        }
        // The streaming threads leave what they freed in glibc's arenas, held for the rest of the
        // process (the first session after the onboarding) unless given back now.
        malloc_trim(0);
    }

    QWidget* videoWidget() const override { return view_; }

    void play() override {
        if (!usable()) return;
        if (atEnd_) seekToStart();
        playing_ = true;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }

    void pause() override {
        if (!usable()) return;
        playing_ = false;
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    }

    void seekToStart() override {
        if (!usable()) return;
        atEnd_ = false;
        // Before the first preroll the stream is at its start already (and cannot seek yet).
        if (prerolled_) gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
    }

    double duration() const override { return duration_; }

    double position() const override {
        gint64 position = 0;
        if (!prerolled_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0) return 0;
        return double(position) / GST_SECOND;
    }

protected:
    void customEvent(QEvent* event) override {
        if (event->type() != kWakeEvent) return QObject::customEvent(event);
        QImage frame;
        bool hasFrame = false;
        {
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->wakePosted = false;
            hasFrame = !mailbox_->frame.isNull();
            frame = std::exchange(mailbox_->frame, QImage());
        }
        if (hasFrame && view_) view_->setFrame(std::move(frame));
        if (!pipeline_) return;
        GstBus* bus = gst_element_get_bus(pipeline_);
        // The events' receivers may release this player: then nothing more is read.
        const QPointer<MediaPlayer> alive(this);
        while (alive && !failed_) {
            GstMessage* message = gst_bus_pop(bus);
            if (!message) break;
            handle(message);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
    }

private:
    bool usable() const { return pipeline_ && !failed_; }

    void handle(GstMessage* message) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
            if (error) g_error_free(error);
            // The pipeline stays until the player goes; it no longer runs.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            report(reason);
            break;
        }
        case GST_MESSAGE_EOS:
            // The video pauses on its last picture.
            atEnd_ = true;
            playing_ = false;
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            if (events_.playedToEnd) events_.playedToEnd();
            break;
        case GST_MESSAGE_ASYNC_DONE:
            if (useSoundIfAny()) break;  // prerolls again, with sound
            prerolled_ = true;
            readDuration();
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            readDuration();
            break;
        default:
            break;
        }
    }

    // At the first preroll the streams are known: a video with sound gets the sound output and
    // prerolls again from its start (back to READY, where playbin may change its sinks), in the
    // state play() and pause() asked for meanwhile. True when it does so.
    bool useSoundIfAny() {
        if (std::exchange(streamsChecked_, true)) return false;
        gint audioStreams = 0;
        g_object_get(pipeline_, "n-audio", &audioStreams, nullptr);
        if (audioStreams <= 0) return false;
        gst_element_set_state(pipeline_, GST_STATE_READY);
        if (GstElement* audioSink = makeAudioSink()) {
            g_object_set(pipeline_, "audio-sink", audioSink, nullptr);
            gst_object_unref(audioSink);
        }
        guint flags = 0;
        g_object_get(pipeline_, "flags", &flags, nullptr);
        g_object_set(pipeline_, "flags", flags | kPlayFlagAudio, nullptr);
        if (gst_element_set_state(pipeline_, playing_ ? GST_STATE_PLAYING : GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            report(QStringLiteral("the video cannot be opened"));
        }
        return true;
    }

    void readDuration() {
        gint64 duration = 0;
        if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) || duration <= 0) return;
        const double seconds = double(duration) / GST_SECOND;
        if (seconds == duration_) return;
        duration_ = seconds;
        if (events_.durationChanged) events_.durationChanged();
    }

    // Reported from the event loop, so the one who made the player has connected to it.
    void failLater(const QString& reason) {
        QTimer::singleShot(0, this, [this, reason] { report(reason); });
    }

    void report(const QString& reason) {
        if (failed_) return;
        failed_ = true;
        if (events_.failed) events_.failed(reason);
    }

    Events events_;
    MailboxRef mailbox_;
    QPointer<VideoView> view_;  // owned by the parent widget
    GstElement* pipeline_ = nullptr;  // owned; stopped before it is released
    double duration_ = 0;
    bool prerolled_ = false;
    bool streamsChecked_ = false;
    bool playing_ = false;  // asked to play (not paused, not at the end)
    bool atEnd_ = false;
    bool failed_ = false;
};

}  // namespace

class IntroVideoPlugin final : public QObject, public CWIntroVideoBackendFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CWIntroVideoBackendFactory_iid)
    Q_INTERFACES(app::CWIntroVideoBackendFactory)

public:
    std::unique_ptr<CWIntroVideoBackend> makePlayer(const QUrl& source, QWidget* parent, CWIntroVideoBackend::Events events) override {
        return std::make_unique<MediaPlayer>(source, parent, std::move(events));
    }
};

}  // namespace app

#include "media_player_plugin.moc"
