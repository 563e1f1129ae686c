/* An ALSA sequencer for a machine without one, preloaded into qtractor, which will not start its
 * engine without it: every call that needs the sequencer device answers as a sequencer with no other
 * clients and no events would. The calls on the info structures stay libasound's own. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

/* State behind every handle: the client number reported back, the number the next created port
   gets, and a pipe whose read end stands in for the sequencer's poll descriptor. */
typedef struct {
    int client;
    int nextPort;
    int fds[2];
} FakeSeq;

/* Every open hands out this one instance, so all handles share the client number, the port counter
   and the pipe; -1 marks the pipe as not yet made. */
static FakeSeq theSeq = {128, 0, {-1, -1}};

/* These are libasound's own accessors, resolved from the real library, so the info layouts stay
   its own. */
size_t snd_seq_queue_tempo_sizeof(void);
size_t snd_seq_queue_status_sizeof(void);
void snd_seq_queue_tempo_set_tempo(void* info, unsigned int tempo);
void snd_seq_queue_tempo_set_ppq(void* info, int ppq);
void snd_seq_queue_tempo_set_skew(void* info, unsigned int skew);

int snd_seq_open(void** handle, const char* name, int streams, int mode)
{
    (void)name;
    (void)streams;
    (void)mode;
    /* The pipe is made on the first open only and then reused, because close leaves it open; if
       pipe fails, the negative errno follows libasound's error convention. */
    if (theSeq.fds[0] < 0 && pipe(theSeq.fds) != 0)
        return -errno;
    *handle = &theSeq;
    return 0;
}

int snd_seq_close(void* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_set_client_name(void* seq, const char* name)
{
    (void)seq;
    (void)name;
    return 0;
}

int snd_seq_client_id(void* seq)
{
    return ((FakeSeq*)seq)->client;
}

int snd_seq_create_simple_port(void* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void)name;
    (void)caps;
    (void)type;
    /* Ports are numbered in creation order, starting at 0: the first call returns 0, the second 1.
       Deleting a port does not free its number. */
    return ((FakeSeq*)seq)->nextPort++;
}

int snd_seq_delete_simple_port(void* seq, int port)
{
    (void)seq;
    (void)port;
    return 0;
}

int snd_seq_alloc_queue(void* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_free_queue(void* seq, int q)
{
    (void)seq;
    (void)q;
    return 0;
}

int snd_seq_control_queue(void* seq, int q, int type, int value, void* ev)
{
    (void)seq;
    (void)q;
    (void)type;
    (void)value;
    (void)ev;
    return 0;
}

int snd_seq_get_queue_status(void* seq, int q, void* status)
{
    (void)seq;
    (void)q;
    /* An all-zero status reports a queue that has not moved. */
    memset(status, 0, snd_seq_queue_status_sizeof());
    return 0;
}

int snd_seq_get_queue_tempo(void* seq, int q, void* tempo)
{
    (void)seq;
    (void)q;
    memset(tempo, 0, snd_seq_queue_tempo_sizeof());
    /* 500000 microseconds per quarter note is 120 beats per minute, at 96 ticks per quarter note. */
    snd_seq_queue_tempo_set_tempo(tempo, 500000);
    snd_seq_queue_tempo_set_ppq(tempo, 96);
    snd_seq_queue_tempo_set_skew(tempo, 0x10000);
    /* the skew base has no setter: it follows the skew in the kernel's structure */
    const uint32_t base = 0x10000;
    /* With skew and base both 0x10000, their ratio is 1, so the queue runs at its nominal speed. */
    memcpy((char*)tempo + 16, &base, sizeof base);
    return 0;
}

int snd_seq_set_queue_tempo(void* seq, int q, void* tempo)
{
    (void)seq;
    (void)q;
    (void)tempo;
    return 0;
}

int snd_seq_set_queue_timer(void* seq, int q, void* timer)
{
    (void)seq;
    (void)q;
    (void)timer;
    return 0;
}

int snd_seq_poll_descriptors_count(void* seq, short events)
{
    (void)seq;
    (void)events;
    /* This count agrees with snd_seq_poll_descriptors, which fills exactly one entry. */
    return 1;
}

int snd_seq_poll_descriptors(void* seq, struct pollfd* pfds, unsigned int space, short events)
{
    /* With no room, nothing is filled and 0 is returned. */
    if (space < 1)
        return 0;
    pfds[0].fd = ((FakeSeq*)seq)->fds[0]; /* never written: never readable */
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_event_input(void* seq, void** ev)
{
    (void)seq;
    *ev = 0;
    /* This is the non-blocking answer for an empty input queue; the event pointer is nulled so a
       caller never reads a stale one. */
    return -EAGAIN;
}

int snd_seq_event_input_pending(void* seq, int fetch)
{
    (void)seq;
    (void)fetch;
    /* Nothing is ever pending, which matches the pipe never becoming readable. */
    return 0;
}

int snd_seq_event_output(void* seq, void* ev)
{
    (void)seq;
    (void)ev;
    /* Events are accepted and dropped, with 0 reported as success. */
    return 0;
}

int snd_seq_event_output_direct(void* seq, void* ev)
{
    (void)seq;
    (void)ev;
    return 0;
}

int snd_seq_drain_output(void* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_drop_input(void* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_drop_output(void* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_remove_events(void* seq, void* info)
{
    (void)seq;
    (void)info;
    return 0;
}

int snd_seq_free_event(void* ev)
{
    (void)ev;
    return 0;
}

/* No other clients, ports or subscriptions. */
int snd_seq_get_any_client_info(void* seq, int client, void* info)
{
    (void)seq;
    (void)client;
    (void)info;
    return -ENOENT;
}

int snd_seq_get_any_port_info(void* seq, int client, int port, void* info)
{
    (void)seq;
    (void)client;
    (void)port;
    (void)info;
    return -ENOENT;
}

/* A negative return ends a caller's loop over the clients at once, so none is ever listed. */
int snd_seq_query_next_client(void* seq, void* info)
{
    (void)seq;
    (void)info;
    return -ENOENT;
}

int snd_seq_query_next_port(void* seq, void* info)
{
    (void)seq;
    (void)info;
    return -ENOENT;
}

int snd_seq_query_port_subscribers(void* seq, void* subs)
{
    (void)seq;
    (void)subs;
    return -ENOENT;
}

int snd_seq_get_port_info(void* seq, int port, void* info)
{
    (void)seq;
    (void)port;
    (void)info;
    /* The caller's info is returned untouched, as success. */
    return 0;
}

int snd_seq_set_port_info(void* seq, int port, void* info)
{
    (void)seq;
    (void)port;
    (void)info;
    return 0;
}

/* Subscriptions succeed but connect nothing, since no other client exists. */
int snd_seq_subscribe_port(void* seq, void* sub)
{
    (void)seq;
    (void)sub;
    return 0;
}

int snd_seq_unsubscribe_port(void* seq, void* sub)
{
    (void)seq;
    (void)sub;
    return 0;
}
