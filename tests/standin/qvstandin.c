/*
 * A disk that misbehaves on purpose, for the end-to-end tests under Wine.
 *
 * Wine keeps the Linux page cache beneath a Windows program even on unbuffered handles, so a
 * slow, failing or wrapping disk cannot be faked above Linux: the program would read cached
 * bytes at memory speed. This FUSE file system shows one file, disk.img, backed by an
 * ordinary file, and opens it with direct_io: every read and write the program makes reaches
 * this daemon, where the faults are applied.
 *
 *   qvstandin MOUNTDIR --backing PATH --size BYTES [--wrap BYTES] [--drop-after BYTES]
 *             [--garbage START:LEN]... [--fail START:LEN]... [--slow START:LEN:MS]...
 *             [--vanish-at BYTES] [--hang-at BYTES] [--cost US:BYTES_PER_S] [--trace]
 *             [--write-cache RATE_A:BYTES_N:RATE_B[:BYTES_N2:RATE_C]]
 *             [--refill BYTES_PER_S] [--noise PCT[:SEED]]
 *             [--dips PERIOD_MS:LENGTH_MS:FACTOR] [FUSE options, e.g. -f -s]
 *
 * Numbers take K, M or G (powers of 1024). --trace prints each read and write the kernel
 * hands over ("read OFFSET LENGTH") on the standard error, to show how a program's
 * transfers arrive. --vanish-at makes the disk go as a pulled drive does: the first
 * read at that offset or past it is never answered, the daemon ends there and then, and the
 * mount is left dead behind it (see qv_read). --hang-at makes it a drive that stops answering
 * and stays: every read at that offset or past it is never answered, while the daemon goes on
 * and answers everything else; only a reader being killed gets its read back, failed. It needs
 * FUSE's threads (no -s), so that the rest is answered beside the reads it holds. --cost makes
 * it a device of known speed: every request the kernel hands over (a large transfer arrives
 * split into several) takes US microseconds plus its length at BYTES_PER_S, one after the
 * other with -s, so that a benchmark's rates can be checked against that model.
 *
 * The write options make it a drive with a fast write cache, whose rates are known, so that
 * where a sustained write finds the cache's end can be checked:
 *
 *   --write-cache RATE_A:BYTES_N:RATE_B[:BYTES_N2:RATE_C]
 *       writes run at RATE_A bytes/s while less than BYTES_N is held in the cache, then at
 *       RATE_B, and at RATE_C once BYTES_N2 more is held. The cache holds at most what its last
 *       step begins at (BYTES_N, or BYTES_N + BYTES_N2): beyond that, writes go straight on at
 *       the last rate, as a drive's do once its cache is full. A write request takes its length
 *       at the rates of the steps it crosses, plus --cost's microseconds if given. Writes are
 *       served one at a time, whatever FUSE's threads, as by a single drive. Reads are not
 *       affected. Without it, writes take what --cost says, if anything.
 *       A write that comes in less than 20 ms after the one before it ended is taken as queued
 *       behind it, as a drive with a queue would have it: it begins where that one ended, and
 *       the gap is not idle time. Otherwise the host's own turnaround between requests (FUSE's
 *       and Wine's, a fraction of a millisecond each, more on a loaded machine) would lower
 *       every rate below the model and count as time to refill in.
 *   --refill BYTES_PER_S
 *       while no write is in progress the held amount drains at this rate, down to nothing: the
 *       time from the end of one write to the arrival of the next counts. Without it the cache
 *       never empties.
 *   --noise PCT[:SEED]
 *       each write's time is multiplied by a factor drawn uniformly from [1 - PCT/100,
 *       1 + PCT/100], one draw for every 500 ms of wall time from the mount, so that a program's
 *       rates over half-second slots vary by about PCT per cent (a draw per request would
 *       average out within a slot). The draws follow from SEED (1 if not given): the same seed
 *       gives the same device.
 *   --dips PERIOD_MS:LENGTH_MS:FACTOR
 *       for the first LENGTH_MS of every PERIOD_MS of wall time from the mount, writes run at
 *       FACTOR times their rate (0 < FACTOR <= 1), as a drive's garbage collection slows it
 *       for a moment.
 */
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#define IMAGE_PATH "/disk.img"
#define MAX_RANGES 16

struct range {
    uint64_t start, len;
    unsigned ms; /* only for slow ranges */
};

struct range_list {
    struct range r[MAX_RANGES];
    int n;
};

#define MAX_STEPS 3
#define NOISE_WINDOW_NS 500000000ull
#define QUEUE_SLACK_NS 20000000ull

/* --write-cache and the options that shape its writes. Step i runs while less than upto[i] is
 * held; the last step has no end. */
struct write_model {
    int steps; /* 0: writes are not modelled beyond --cost */
    uint64_t rate[MAX_STEPS];
    uint64_t upto[MAX_STEPS - 1];
    uint64_t refill_rate; /* 0: the cache never empties */
    double noise; /* a fraction; 0: none */
    uint64_t seed;
    uint64_t dip_period_ns, dip_length_ns; /* period 0: no dips */
    double dip_factor;
    /* The drive's state, shared by FUSE's threads. */
    pthread_mutex_t lock;
    double held;            /* bytes in the cache */
    uint64_t busy_until_ns; /* when the last write ends; 0: none yet */
    uint64_t epoch_ns;      /* the mount: noise windows and dips count from it */
};

static struct {
    const char *backing;
    int fd;
    uint64_t size;
    uint64_t wrap;       /* 0: addresses do not wrap */
    uint64_t drop_after; /* UINT64_MAX: nothing is dropped */
    uint64_t vanish_at;  /* UINT64_MAX: the disk stays */
    uint64_t hang_at;    /* UINT64_MAX: every read is answered */
    struct range_list garbage, fail, slow;
    uint64_t cost_us;   /* --cost: microseconds per request ... */
    uint64_t cost_rate; /* ... and bytes per second; 0: no cost */
    struct write_model cache;
    int trace;
    time_t mounted_at;
} cfg = {.fd = -1, .drop_after = UINT64_MAX, .vanish_at = UINT64_MAX, .hang_at = UINT64_MAX,
         .cache = {.seed = 1, .lock = PTHREAD_MUTEX_INITIALIZER}};

static int overlaps(const struct range *r, uint64_t off, uint64_t len) {
    return off < r->start + r->len && r->start < off + len;
}

/* Addresses in the claimed space map to the backing file through the wrap, if any. A transfer
 * can cross a wrap boundary, so callers walk it in pieces that do not. */
static uint64_t piece_length(uint64_t off, uint64_t len) {
    if (cfg.wrap) {
        uint64_t room = cfg.wrap - off % cfg.wrap;
        if (len > room)
            len = room;
    }
    if (off < cfg.drop_after && len > cfg.drop_after - off)
        len = cfg.drop_after - off;
    return len;
}

static uint64_t backing_offset(uint64_t off) {
    return cfg.wrap ? off % cfg.wrap : off;
}

static void sleep_ms(unsigned ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

/* When a request came in, for spend_cost. */
static struct timespec arrival(void) {
    struct timespec at = {0, 0};
    if (cfg.cost_rate || cfg.cache.steps)
        clock_gettime(CLOCK_MONOTONIC, &at);
    return at;
}

/* Makes a request of this length, which came in at `at`, take what --cost says: the sleep runs
 * to a deadline on the monotonic clock from its arrival, so that neither the daemon's own work
 * on it nor the sleep's overshoot is added. */
static void spend_cost(uint64_t len, struct timespec at) {
    if (!cfg.cost_rate)
        return;
    uint64_t ns = cfg.cost_us * 1000 + len * 1000000000ull / cfg.cost_rate;
    ns += (uint64_t)at.tv_nsec;
    at.tv_sec += (time_t)(ns / 1000000000ull);
    at.tv_nsec = (long)(ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

static uint64_t ns_of(struct timespec t) {
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static void sleep_until_ns(uint64_t ns) {
    struct timespec at = {(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

/* splitmix64's finaliser: a noise window's draw is a function of the seed and the window's
 * number alone, so that the same seed makes the same device whatever the requests were. */
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

static double noise_factor(uint64_t since_mount_ns) {
    const struct write_model *m = &cfg.cache;
    if (m->noise == 0)
        return 1;
    uint64_t window = since_mount_ns / NOISE_WINDOW_NS;
    double u = (double)(mix(mix(m->seed) + window) >> 11) / 9007199254740992.0; /* [0, 1) */
    return 1 + m->noise * (2 * u - 1);
}

static double dip_factor(uint64_t since_mount_ns) {
    const struct write_model *m = &cfg.cache;
    if (m->dip_period_ns && since_mount_ns % m->dip_period_ns < m->dip_length_ns)
        return m->dip_factor;
    return 1;
}

/* The cache gives back what the idle time since the last write allows. */
static void refill(uint64_t now_ns) {
    struct write_model *m = &cfg.cache;
    if (!m->refill_rate || !m->busy_until_ns || now_ns <= m->busy_until_ns)
        return;
    double idle_s = (double)(now_ns - m->busy_until_ns) / 1e9;
    m->held -= idle_s * (double)m->refill_rate;
    if (m->held < 0)
        m->held = 0;
}

/* Nanoseconds that len bytes take at the cache's steps from what it holds now, which grows by
 * them up to what the cache can hold. */
static double cache_ns(uint64_t len) {
    struct write_model *m = &cfg.cache;
    double left = (double)len, held = m->held, ns = 0;
    for (int i = 0; i < m->steps && left > 0; i++) {
        double take = left;
        if (i < m->steps - 1) {
            if (held >= (double)m->upto[i])
                continue;
            if (take > (double)m->upto[i] - held)
                take = (double)m->upto[i] - held;
        }
        ns += take * 1e9 / (double)m->rate[i];
        held += take;
        left -= take;
    }
    double most = m->steps > 1 ? (double)m->upto[m->steps - 2] : 0;
    m->held = held < most ? held : most;
    return ns;
}

/* Makes a write of this length, which came in at `at`, take what --write-cache (or --cost)
 * with --noise and --dips says. Writes begin where the one before them ended when they come
 * in before it or soon after it (QUEUE_SLACK_NS), as on a single drive with a queue; the sleep
 * runs to the deadline on the monotonic clock, as spend_cost's does. */
static void spend_write_time(uint64_t len, struct timespec at) {
    struct write_model *m = &cfg.cache;
    if (!m->steps && m->noise == 0 && !m->dip_period_ns) {
        spend_cost(len, at);
        return;
    }
    uint64_t came = ns_of(at);
    pthread_mutex_lock(&m->lock);
    uint64_t start = came;
    if (m->busy_until_ns && came < m->busy_until_ns + QUEUE_SLACK_NS)
        start = m->busy_until_ns;
    else
        refill(came);
    double ns = (double)cfg.cost_us * 1000;
    ns += m->steps ? cache_ns(len) : (double)len * 1e9 / (double)cfg.cost_rate;
    ns *= noise_factor(start - m->epoch_ns) / dip_factor(start - m->epoch_ns);
    m->busy_until_ns = start + (uint64_t)ns;
    uint64_t deadline = m->busy_until_ns;
    pthread_mutex_unlock(&m->lock);
    sleep_until_ns(deadline);
}

static int qv_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atime = st->st_mtime = st->st_ctime = cfg.mounted_at;
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, IMAGE_PATH) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = (off_t)cfg.size;
        st->st_blksize = 4096;
        st->st_blocks = (blkcnt_t)((cfg.size + 511) / 512);
        return 0;
    }
    return -ENOENT;
}

static int qv_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, IMAGE_PATH + 1, NULL, 0, 0);
    return 0;
}

static int qv_open(const char *path, struct fuse_file_info *fi) {
    if (strcmp(path, IMAGE_PATH) != 0)
        return -ENOENT;
    /* Without these the kernel would answer repeated reads from its cache, and the faults
     * below would be seen once at most. */
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

static int qv_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    const struct timespec came = arrival();
    uint64_t off = (uint64_t)offset;
    if (cfg.trace)
        fprintf(stderr, "read %" PRIu64 " %zu\n", off, size);
    if (off >= cfg.vanish_at) {
        /* Gone in the middle of the read, with no answer to it: when the daemon's end closes
         * /dev/fuse, the kernel ends the read with ECONNABORTED, everything after it on the
         * mount with ENOTCONN, and keeps the mount, dead, until it is unmounted. That is what a
         * program sees of a drive pulled mid-transfer. Answering the read first (with EIO, say)
         * would show a bad sector before the drive went, and the program could rightly map it
         * as unreadable. _exit, not a signal, so that the shell that started the daemon does
         * not report it as killed; nothing is unmounted or flushed on the way out. */
        fprintf(stderr, "vanished at read %" PRIu64 " %zu\n", off, size);
        _exit(1);
    }
    if (off >= cfg.hang_at) {
        /* No answer, and no end: a drive that has stopped answering without going away. The
         * kernel tells of a reader being killed (a signal while it waits) with an interrupt,
         * and only then is the read let go, failed; otherwise the process that made it could
         * not end at all, and neither could the test. */
        fprintf(stderr, "hanging at read %" PRIu64 " %zu\n", off, size);
        while (!fuse_interrupted())
            sleep_ms(20);
        fprintf(stderr, "let go of read %" PRIu64 " %zu\n", off, size);
        return -EINTR;
    }
    if (off >= cfg.size)
        return 0;
    uint64_t len = size;
    if (len > cfg.size - off)
        len = cfg.size - off;

    for (int i = 0; i < cfg.slow.n; i++)
        if (overlaps(&cfg.slow.r[i], off, len))
            sleep_ms(cfg.slow.r[i].ms);
    /* A bad sector fails the whole transfer that touches it, as a disk's read command does. */
    for (int i = 0; i < cfg.fail.n; i++)
        if (overlaps(&cfg.fail.r[i], off, len))
            return -EIO;

    uint64_t done = 0;
    while (done < len) {
        uint64_t at = off + done;
        uint64_t n = piece_length(at, len - done);
        if (at >= cfg.drop_after) {
            memset(buf + done, 0, n);
        } else {
            ssize_t got = pread(cfg.fd, buf + done, n, (off_t)backing_offset(at));
            if (got < 0)
                return -errno;
            /* A backing file shorter than the claim reads as zeros beyond its end. */
            if ((uint64_t)got < n)
                memset(buf + done + got, 0, n - (uint64_t)got);
        }
        done += n;
    }

    for (int i = 0; i < cfg.garbage.n; i++) {
        const struct range *g = &cfg.garbage.r[i];
        if (!overlaps(g, off, len))
            continue;
        uint64_t from = g->start > off ? g->start : off;
        uint64_t to = g->start + g->len < off + len ? g->start + g->len : off + len;
        memset(buf + (from - off), 0xA5, to - from);
    }
    spend_cost(len, came);
    return (int)len;
}

static int qv_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    const struct timespec came = arrival();
    uint64_t off = (uint64_t)offset;
    if (cfg.trace)
        fprintf(stderr, "write %" PRIu64 " %zu\n", off, size);
    if (size == 0)
        return 0;
    if (off >= cfg.size)
        return -ENOSPC;
    /* A transfer that runs over the end stops there, like one on a block device. */
    uint64_t len = size;
    if (len > cfg.size - off)
        len = cfg.size - off;

    uint64_t done = 0;
    while (done < len) {
        uint64_t at = off + done;
        uint64_t n = piece_length(at, len - done);
        if (at < cfg.drop_after) {
            uint64_t put = 0;
            while (put < n) {
                ssize_t w = pwrite(cfg.fd, buf + done + put, n - put,
                                   (off_t)backing_offset(at + put));
                if (w < 0)
                    return done + put ? (int)(done + put) : -errno;
                put += (uint64_t)w;
            }
        }
        done += n;
    }
    spend_write_time(len, came);
    return (int)len;
}

static int qv_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    (void)fi;
    if (strcmp(path, IMAGE_PATH) != 0)
        return -ENOENT;
    /* A disk's size is fixed; setting it to what it already is has to work, since Windows
     * programs do that when they ask for the end of file to stay put. */
    return (uint64_t)size == cfg.size ? 0 : -EPERM;
}

static int qv_ok_file(const char *path, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    return 0;
}

static int qv_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    (void)datasync;
    (void)fi;
    return fdatasync(cfg.fd) == 0 ? 0 : -errno;
}

static int qv_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    (void)tv;
    (void)fi;
    return strcmp(path, IMAGE_PATH) == 0 || strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

static int qv_statfs(const char *path, struct statvfs *st) {
    (void)path;
    memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = (cfg.size + 4095) / 4096;
    st->f_files = 2;
    st->f_namemax = 255;
    return 0;
}

static const struct fuse_operations ops = {
    .getattr = qv_getattr,
    .readdir = qv_readdir,
    .open = qv_open,
    .read = qv_read,
    .write = qv_write,
    .truncate = qv_truncate,
    .flush = qv_ok_file,
    .release = qv_ok_file,
    .fsync = qv_fsync,
    .utimens = qv_utimens,
    .statfs = qv_statfs,
};

static void usage(void) {
    fprintf(stderr,
            "usage: qvstandin MOUNTDIR --backing PATH --size BYTES [--wrap BYTES]\n"
            "       [--drop-after BYTES] [--garbage START:LEN]... [--fail START:LEN]...\n"
            "       [--slow START:LEN:MS]... [--vanish-at BYTES] [--hang-at BYTES]\n"
            "       [--cost US:BYTES_PER_S] [--trace]\n"
            "       [--write-cache RATE_A:BYTES_N:RATE_B[:BYTES_N2:RATE_C]]\n"
            "       [--refill BYTES_PER_S] [--noise PCT[:SEED]]\n"
            "       [--dips PERIOD_MS:LENGTH_MS:FACTOR]\n"
            "       [FUSE options, e.g. -f -s]\n");
}

/* A byte count with an optional K, M or G (powers of 1024); the end of the number goes to
 * *end so that fields separated by ':' can follow. */
static int parse_bytes(const char *s, uint64_t *out, const char **end) {
    char *e;
    errno = 0;
    if (*s < '0' || *s > '9')
        return -1;
    unsigned long long v = strtoull(s, &e, 10);
    if (errno)
        return -1;
    unsigned shift = 0;
    switch (*e) {
    case 'K': case 'k': shift = 10; e++; break;
    case 'M': case 'm': shift = 20; e++; break;
    case 'G': case 'g': shift = 30; e++; break;
    }
    if (shift && v > (UINT64_MAX >> shift))
        return -1;
    *out = (uint64_t)v << shift;
    *end = e;
    return 0;
}

static int parse_whole(const char *s, uint64_t *out) {
    const char *e;
    return parse_bytes(s, out, &e) == 0 && *e == '\0' ? 0 : -1;
}

/* START:LEN, or START:LEN:MS when ms is wanted. */
static int parse_range(const char *s, struct range_list *list, int with_ms) {
    if (list->n == MAX_RANGES)
        return -1;
    struct range *r = &list->r[list->n];
    const char *e;
    if (parse_bytes(s, &r->start, &e) || *e != ':' || parse_bytes(e + 1, &r->len, &e))
        return -1;
    r->ms = 0;
    if (with_ms) {
        uint64_t ms;
        if (*e != ':' || parse_bytes(e + 1, &ms, &e) || ms > 3600000)
            return -1;
        r->ms = (unsigned)ms;
    }
    if (*e != '\0' || r->len == 0 || r->start + r->len < r->start)
        return -1;
    list->n++;
    return 0;
}

/* A decimal number in [low, high], ending at *end. */
static int parse_fraction(const char *s, double low, double high, double *out, const char **end) {
    char *e;
    errno = 0;
    if ((*s < '0' || *s > '9') && *s != '.')
        return -1;
    double v = strtod(s, &e);
    if (errno || e == s || v < low || v > high)
        return -1;
    *out = v;
    *end = e;
    return 0;
}

/* RATE_A:BYTES_N:RATE_B[:BYTES_N2:RATE_C] */
static int parse_write_cache(const char *s, struct write_model *m) {
    const char *e = s;
    uint64_t held = 0;
    for (int i = 0; i < MAX_STEPS; i++) {
        if (parse_bytes(e, &m->rate[i], &e) || m->rate[i] == 0)
            return -1;
        if (*e == '\0' && i > 0) {
            m->steps = i + 1;
            return 0;
        }
        uint64_t more;
        if (i == MAX_STEPS - 1 || *e != ':' || parse_bytes(e + 1, &more, &e) || *e != ':' ||
            (i > 0 && more == 0) || held + more < held)
            return -1;
        held += more;
        m->upto[i] = held;
        e++;
    }
    return -1;
}

/* BYTES_PER_S */
static int parse_refill(const char *s, struct write_model *m) {
    return parse_whole(s, &m->refill_rate) || m->refill_rate == 0 ? -1 : 0;
}

/* PCT[:SEED] */
static int parse_noise(const char *s, struct write_model *m) {
    const char *e;
    double pct;
    if (parse_fraction(s, 0, 99, &pct, &e) || pct == 0)
        return -1;
    m->noise = pct / 100;
    if (*e == ':' && parse_bytes(e + 1, &m->seed, &e))
        return -1;
    return *e == '\0' ? 0 : -1;
}

/* PERIOD_MS:LENGTH_MS:FACTOR */
static int parse_dips(const char *s, struct write_model *m) {
    const char *e;
    uint64_t period, length;
    if (parse_bytes(s, &period, &e) || *e != ':' || parse_bytes(e + 1, &length, &e) ||
        *e != ':' || parse_fraction(e + 1, 0, 1, &m->dip_factor, &e) || *e != '\0')
        return -1;
    if (period == 0 || length == 0 || length > period || period > 3600000 || m->dip_factor == 0)
        return -1;
    m->dip_period_ns = period * 1000000ull;
    m->dip_length_ns = length * 1000000ull;
    return 0;
}

int main(int argc, char *argv[]) {
    /* Our own options are taken out; the mount directory and FUSE's options stay for
     * fuse_main, in their order. */
    char **rest = calloc((size_t)argc + 1, sizeof *rest);
    int nrest = 0;
    int have_size = 0;
    if (!rest)
        return 1;
    rest[nrest++] = argv[0];
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int needs_value = strcmp(a, "--backing") == 0 || strcmp(a, "--size") == 0 ||
                          strcmp(a, "--wrap") == 0 || strcmp(a, "--drop-after") == 0 ||
                          strcmp(a, "--garbage") == 0 || strcmp(a, "--fail") == 0 ||
                          strcmp(a, "--slow") == 0 || strcmp(a, "--vanish-at") == 0 ||
                          strcmp(a, "--hang-at") == 0 || strcmp(a, "--cost") == 0 ||
                          strcmp(a, "--write-cache") == 0 || strcmp(a, "--refill") == 0 ||
                          strcmp(a, "--noise") == 0 || strcmp(a, "--dips") == 0;
        if (strcmp(a, "--trace") == 0) {
            cfg.trace = 1;
            continue;
        }
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage();
            return 0;
        }
        if (!needs_value) {
            rest[nrest++] = argv[i];
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "qvstandin: %s needs a value\n", a);
            return 2;
        }
        const char *v = argv[++i];
        int bad = 0;
        if (strcmp(a, "--backing") == 0)
            cfg.backing = v;
        else if (strcmp(a, "--size") == 0) {
            bad = parse_whole(v, &cfg.size);
            have_size = 1;
        }
        else if (strcmp(a, "--wrap") == 0)
            bad = parse_whole(v, &cfg.wrap) || cfg.wrap == 0;
        else if (strcmp(a, "--drop-after") == 0)
            bad = parse_whole(v, &cfg.drop_after);
        else if (strcmp(a, "--vanish-at") == 0)
            bad = parse_whole(v, &cfg.vanish_at);
        else if (strcmp(a, "--hang-at") == 0)
            bad = parse_whole(v, &cfg.hang_at);
        else if (strcmp(a, "--cost") == 0) {
            const char *e;
            bad = parse_bytes(v, &cfg.cost_us, &e) || *e != ':' ||
                  parse_whole(e + 1, &cfg.cost_rate) || cfg.cost_rate == 0;
        }
        else if (strcmp(a, "--write-cache") == 0)
            bad = parse_write_cache(v, &cfg.cache);
        else if (strcmp(a, "--refill") == 0)
            bad = parse_refill(v, &cfg.cache);
        else if (strcmp(a, "--noise") == 0)
            bad = parse_noise(v, &cfg.cache);
        else if (strcmp(a, "--dips") == 0)
            bad = parse_dips(v, &cfg.cache);
        else if (strcmp(a, "--garbage") == 0)
            bad = parse_range(v, &cfg.garbage, 0);
        else if (strcmp(a, "--fail") == 0)
            bad = parse_range(v, &cfg.fail, 0);
        else
            bad = parse_range(v, &cfg.slow, 1);
        if (bad) {
            fprintf(stderr, "qvstandin: bad value for %s: %s\n", a, v);
            return 2;
        }
    }
    if (!cfg.backing || !have_size) {
        usage();
        return 2;
    }
    /* Noise and dips scale a write's time, and the refill empties the cache: without a rate to
     * scale or a cache to empty they would do nothing, silently. */
    if ((cfg.cache.noise != 0 || cfg.cache.dip_period_ns) && !cfg.cache.steps && !cfg.cost_rate) {
        fprintf(stderr, "qvstandin: --noise and --dips need --write-cache or --cost\n");
        return 2;
    }
    if (cfg.cache.refill_rate && !cfg.cache.steps) {
        fprintf(stderr, "qvstandin: --refill needs --write-cache\n");
        return 2;
    }
    cfg.fd = open(cfg.backing, O_RDWR);
    if (cfg.fd < 0) {
        fprintf(stderr, "qvstandin: cannot open %s: %s\n", cfg.backing, strerror(errno));
        return 1;
    }
    cfg.mounted_at = time(NULL);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    cfg.cache.epoch_ns = ns_of(now);
    if (cfg.trace)
        setvbuf(stderr, NULL, _IOLBF, 0);
    rest[nrest] = NULL;
    int status = fuse_main(nrest, rest, &ops, NULL);
    close(cfg.fd);
    free(rest);
    return status;
}
