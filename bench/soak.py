"""Mixed traffic against two instances of the blog while PostgreSQL and the
mail server are stopped, frozen and cut off, then a check of what was stored.

Started by bench/soak.sh, which sets up the database, the instances and the
mail server; see there for the arguments. Prints a table of what happened and
exits 1 on any failure that the faults do not explain:

- a static file, a hostile request, or a public page or feed while it is
  cached, that did not get its answer, or got it slower than a second;
- an answer that is torn (cut short, or not HTTP at all);
- any answer slower than the database's limits allow;
- stored data that is not what the edits wrote (an edit half done, or one
  that was confirmed and then lost).
"""

import argparse
import asyncio
import collections
import json
import os
import random
import signal
import subprocess
import sys
import time

CACHED_LIMIT = 1.0  # seconds: cached pages, static files, hostile requests
DATABASE_LIMIT = 20.0  # seconds: the statement and wait limits with room to spare


def figure(what, ours, baseline, unit):
    """A row of the table that make bench ends with (see bench/lib.sh)."""
    if os.environ.get("BENCH_TABLE"):
        with open(os.environ["BENCH_TABLE"], "a") as f:
            f.write(f"{what}\t{ours}\t{baseline}\t{unit}\n")


class Answer:
    def __init__(self, status, headers, body, seconds):
        self.status, self.headers, self.body, self.seconds = status, headers, body, seconds


class Torn(Exception):
    pass


async def exchange(port, raw, timeout=30.0):
    """Sends `raw` on a new connection and reads one answer."""
    start = time.monotonic()
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), timeout)
    try:
        writer.write(raw)
        await writer.drain()
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ", 2)
        if len(parts) < 2 or not parts[0].startswith("HTTP/1."):
            raise Torn("status line " + lines[0][:60])
        status = int(parts[1])
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        body = b""
        if length and not raw.startswith(b"HEAD ") and status not in (204, 304):
            body = await asyncio.wait_for(reader.readexactly(length), timeout)
        return Answer(status, headers, body, time.monotonic() - start)
    except asyncio.IncompleteReadError as e:
        raise Torn(f"cut short after {len(e.partial)} bytes") from e
    finally:
        writer.close()


def request(method, path, headers=(), body=b""):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", "Connection: close"]
    lines += [f"{k}: {v}" for k, v in headers]
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body


def form(fields):
    from urllib.parse import urlencode

    return urlencode(fields, doseq=True).encode()


class Soak:
    def __init__(self, args):
        self.args = args
        self.ports = [int(p) for p in args.ports.split(",")]
        self.pids = [int(p) for p in args.pids.split(",")]
        self.counts = collections.Counter()
        self.unexpected = []
        self.samples = []
        self.started = time.monotonic()
        self.stop_at = self.started + args.seconds
        self.timeline = []
        # What the client knows of the server's state: whether the database
        # answers, and whether every public page is in both caches.
        self.database_up = True
        self.database_faults = 0
        self.cached = False
        self.edit_lock = asyncio.Lock()
        self.edits = []  # (article id, number, status or None)
        self.etags = {}
        self.cookie = None
        self.faults = collections.Counter()
        with open(args.content) as f:
            content = json.load(f)
        self.articles = content["articles"]
        self.tags = content["tags"]
        self.pages = ["/", "/feed.xml"] + [f"/article/{a['url']}" for a in self.articles[:5]] + [
            f"/tag/{t['url']}" for t in self.tags[:3]
        ]

    def note(self, kind, answer=None, problem=None):
        status = "torn" if problem and answer is None else (answer.status if answer else "none")
        self.counts[(kind, status)] += 1
        if problem:
            self.unexpected.append(f"{time.monotonic() - self.started:6.1f}s {kind}: {problem}")

    async def call(self, kind, port, raw, expect, limit, allowed=(), database=False):
        """One request; `expect` the statuses always fine, `allowed` those
        always explained; for a request that needs the `database`, a fault
        of the database while it ran explains 500 and 503 too."""
        faults_before, up_before = self.database_faults, self.database_up
        answer = failure = None
        try:
            answer = await exchange(port, raw)
        except Torn as e:
            self.note(kind, problem=f"torn answer on {port}: {e}")
            return None
        except (OSError, asyncio.TimeoutError) as e:
            failure = e
        faulted = not (up_before and self.database_up and faults_before == self.database_faults)
        if database and faulted:
            allowed = tuple(allowed) + (500, 503)
        if failure is not None:
            if allowed:
                self.counts[(kind, "no answer")] += 1
            else:
                self.note(kind, problem=f"no answer on {port}: {type(failure).__name__}")
            return None
        if answer.status in expect:
            self.note(kind, answer, None if answer.seconds <= limit else f"{answer.seconds:.2f}s on {port}")
        elif answer.status in allowed:
            self.note(kind, answer, None if answer.seconds <= DATABASE_LIMIT else f"{answer.seconds:.2f}s")
        else:
            self.note(kind, answer, f"status {answer.status} on {port} for {raw[:60]!r}")
        return answer

    # --- traffic ------------------------------------------------------

    async def page(self):
        path = random.choice(self.pages)
        port = random.choice(self.ports)
        coding = random.choice([None, "gzip", "br", "gzip, br"])
        headers = [("Accept-Encoding", coding)] if coding else []
        if path in self.etags and random.random() < 0.3:
            headers.append(("If-None-Match", self.etags[path]))
        cached = self.cached
        answer = await self.call(
            "page" if coding is None else "page, compressed",
            port,
            request("GET", path, headers),
            {200, 304},
            CACHED_LIMIT if cached else DATABASE_LIMIT,
            database=not cached,
        )
        if answer and answer.status == 200 and "etag" in answer.headers and coding is None:
            self.etags[path] = answer.headers["etag"]

    async def static(self):
        path = random.choice(["/css/site.css?v=1", "/favicon.svg", "/favicon.ico"])
        headers = [("Accept-Encoding", "gzip")] if random.random() < 0.5 else []
        await self.call("static file", random.choice(self.ports), request("GET", path, headers), {200}, CACHED_LIMIT)

    async def search(self):
        q = random.choice(["функция", "go", "код", '"a & b" !x :*', "ε" * 100])
        from urllib.parse import quote

        await self.call("search", random.choice(self.ports), request("GET", "/search?q=" + quote(q)), {200},
                        DATABASE_LIMIT, (429,), database=True)

    async def sign_in(self):
        body = form({"username": self.args.user, "password": "wrong password"})
        headers = [("Content-Type", "application/x-www-form-urlencoded")]
        await self.call("sign-in refused", random.choice(self.ports), request("POST", "/admin/login", headers, body),
                        {200}, DATABASE_LIMIT, (429,), database=True)

    async def admin_list(self):
        if not self.cookie:
            return
        await self.call("admin list", random.choice(self.ports), request("GET", "/admin", [("Cookie", self.cookie)]),
                        {200}, DATABASE_LIMIT, database=True)

    async def hostile(self):
        cases = [
            (b"GET /article/\xff HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
            (b"GET /tag/a\xffb HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
            (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n", 400),
            (b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 5000 + b"\r\n\r\n", 431),
            (request("POST", "/admin/tag/add", [("Origin", "http://evil.example"), ("Cookie", self.cookie or "")],
                     b"tag=x&url=x"), 403),
        ]
        raw, status = random.choice(cases)
        await self.call("hostile", random.choice(self.ports), raw, {status}, CACHED_LIMIT)

    async def edit(self):
        """Saves one of the first articles with a new title and tags, which
        flushes every cache, then loads the pages into the caches again."""
        article = random.choice(self.articles[:5])
        n = len(self.edits) + 1
        tags = [t["id"] for i, t in enumerate(self.tags) if (n >> (i % 8)) & 1]
        body = form({
            "title": f"Soak {n}", "url": article["url"], "text": article["text"],
            "publish_time": article["publish_time"], "image": article["image"], "is_active": "true",
            "format": "html", "action": "save", "tag": [str(t) for t in tags],
        })
        headers = [("Cookie", self.cookie), ("Content-Type", "application/x-www-form-urlencoded")]
        self.cached = False
        answer = await self.call("edit", random.choice(self.ports),
                                 request("POST", f"/admin/article/edit/{article['id']}", headers, body),
                                 {302}, DATABASE_LIMIT)
        self.edits.append((article["id"], n, tags, answer.status if answer else None))
        await self.warm()

    async def edit_loop(self):
        while time.monotonic() < self.stop_at - 5:
            await asyncio.sleep(random.uniform(1, 4))
            async with self.edit_lock:
                await self.edit()

    async def client(self):
        kinds = [(self.page, 40), (self.static, 15), (self.search, 8), (self.sign_in, 4), (self.admin_list, 6),
                 (self.hostile, 10)]
        choices, weights = zip(*kinds)
        while time.monotonic() < self.stop_at:
            await random.choices(choices, weights)[0]()
            await asyncio.sleep(random.uniform(0, 0.02))

    # --- keeping the picture right ------------------------------------

    async def warm(self):
        """Loads every page into both caches while the database answers."""
        for port in self.ports:
            for path in self.pages:
                for _ in range(50):
                    try:
                        answer = await exchange(port, request("GET", path))
                        if answer.status == 200:
                            break
                    except (OSError, asyncio.TimeoutError, Torn):
                        pass
                    await asyncio.sleep(0.2)
        self.cached = True

    async def ready(self):
        for port in self.ports:
            for _ in range(200):
                try:
                    if (await exchange(port, request("GET", "/readyz"), 5)).status == 200:
                        break
                except (OSError, asyncio.TimeoutError, Torn):
                    pass
                await asyncio.sleep(0.1)
            else:
                raise SystemExit(f"the instance on {port} is not ready 20 s after a fault")

    def postgres(self, *argv):
        owner = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        done = subprocess.run(owner + [os.path.join(self.args.pg_bindir, "pg_ctl"), "-D", self.args.pg_data, *argv],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise SystemExit(f"pg_ctl {' '.join(argv)} failed: {done.stderr.strip()}")

    def cluster_pids(self):
        with open(os.path.join(self.args.pg_data, "postmaster.pid")) as f:
            master = int(f.readline())
        pids = [master]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == master:
                            pids.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        return pids

    def psql(self, sql):
        env = dict(os.environ, PGPASSWORD="bench")
        done = subprocess.run(["psql", "-X", "-At", "-h", "127.0.0.1", "-p", self.args.pg_port, "-U", "bench", "-d",
                               "bench", "-c", sql], env=env, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise SystemExit(f"psql failed: {done.stderr.strip()}")
        return done.stdout

    async def fault(self, name):
        self.faults[name] += 1
        self.timeline.append(f"{time.monotonic() - self.started:6.1f}s {name}")
        if name == "mail silenced":
            os.kill(self.args.smtp_pid, signal.SIGSTOP)
            await asyncio.sleep(8)
            os.kill(self.args.smtp_pid, signal.SIGCONT)
            return
        async with self.edit_lock:
            if not self.cached:
                await self.warm()
            self.database_up = False
            self.database_faults += 1
            if name == "database stopped":
                await asyncio.to_thread(self.postgres, "-m", "fast", "-w", "stop")
                await asyncio.sleep(3)
                options = f"-c listen_addresses=127.0.0.1 -p {self.args.pg_port} -k {self.args.pg_data}"
                await asyncio.to_thread(self.postgres, "-w", "-t", "60", "-l", self.args.pg_log, "-o", options, "start")
            elif name == "database frozen":
                frozen = self.cluster_pids()
                for pid in frozen:
                    os.kill(pid, signal.SIGSTOP)
                await asyncio.sleep(5)
                for pid in frozen:
                    os.kill(pid, signal.SIGCONT)
            elif name == "connections killed":
                await asyncio.to_thread(self.psql, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                        "WHERE datname = 'bench' AND pid <> pg_backend_pid()")
            await self.ready()
            # An instance whose listening connection came back flushes its cache.
            await asyncio.sleep(1)
            self.cached = False
            self.database_up = True
            self.timeline.append(f"{time.monotonic() - self.started:6.1f}s database back")
            await self.warm()

    async def faults_loop(self):
        names = ["database stopped", "database frozen", "connections killed", "mail silenced"]
        await asyncio.sleep(5)
        while time.monotonic() < self.stop_at - 15:
            await self.fault(random.choice(names))
            await asyncio.sleep(random.uniform(5, 15))

    async def sample_loop(self):
        while time.monotonic() < self.stop_at:
            figures = []
            for pid in self.pids:
                with open(f"/proc/{pid}/status") as f:
                    rss = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS"))
                figures.append((rss, len(os.listdir(f"/proc/{pid}/fd"))))
            self.samples.append(figures)
            await asyncio.sleep(10)

    async def sign_in_once(self):
        body = form({"username": self.args.user, "password": self.args.password})
        answer = await exchange(self.ports[0], request("POST", "/admin/login",
                                                       [("Content-Type", "application/x-www-form-urlencoded")], body))
        for name, value in answer.headers.items():
            if name == "set-cookie" and value.startswith(self.args.cookie + "="):
                self.cookie = value.split(";", 1)[0]
        if answer.status != 302 or not self.cookie:
            raise SystemExit(f"signing in answered {answer.status}")

    # --- the end --------------------------------------------------------

    def check_data(self):
        """What the edits wrote is what is stored: per article, the last
        confirmed write or one tried after it, title and tags of one write."""
        problems = []
        by_article = collections.defaultdict(list)
        for article, n, tags, status in self.edits:
            by_article[article].append((n, sorted(tags), status))
        for article, writes in by_article.items():
            stored = self.psql(f"SELECT title || '|' || coalesce((SELECT string_agg(tag_id::text, ',' ORDER BY tag_id) "
                               f"FROM article_tag WHERE article_id = {article}), '') FROM article WHERE id = {article}")
            title, _, tags = stored.strip().partition("|")
            stored_tags = [int(t) for t in tags.split(",") if t]
            confirmed = [i for i, w in enumerate(writes) if w[2] == 302]
            candidates = writes[confirmed[-1]:] if confirmed else writes
            if not any(title == f"Soak {n}" and stored_tags == t for n, t, _ in candidates) and not (
                    not confirmed and not title.startswith("Soak ")):
                problems.append(f"article {article}: stored {title!r} with tags {stored_tags}, "
                                f"but the writes since the last confirmed one were {[(n, t) for n, t, _ in candidates]}")
        return problems

    def report(self, data_problems):
        print(f"{self.args.seconds} s of mixed traffic on ports {self.args.ports}; faults: " +
              ", ".join(f"{name} {count}x" for name, count in sorted(self.faults.items())))
        print(f"{'requests':<22} {'status':>10} {'count':>8}")
        for (kind, status), count in sorted(self.counts.items(), key=lambda kv: (kv[0][0], str(kv[0][1]))):
            print(f"{kind:<22} {str(status):>10} {count:>8}")
        edits = collections.Counter(status for *_, status in self.edits)
        print(f"edits: {len(self.edits)} ({', '.join(f'{s}: {c}' for s, c in sorted(edits.items(), key=str))})")
        for i, pid in enumerate(self.pids):
            figures = [sample[i] for sample in self.samples]
            third = max(1, len(figures) // 3)
            first, last = figures[:third], figures[-third:]
            average = lambda xs, k: sum(x[k] for x in xs) / len(xs)
            print(f"instance {i + 1}: resident MiB first {figures[0][0] / 2**20:.1f}, last {figures[-1][0] / 2**20:.1f} "
                  f"(first third {average(first, 0) / 2**20:.1f}, last third {average(last, 0) / 2**20:.1f}); "
                  f"descriptors first {figures[0][1]}, last {figures[-1][1]} "
                  f"(thirds {average(first, 1):.0f}, {average(last, 1):.0f}); {len(figures)} samples")
            figure(f"soak, instance {i + 1}: resident memory, last third of the run (baseline: first third)",
                   f"{average(last, 0) / 2**20:.1f}", f"{average(first, 0) / 2**20:.1f}", "MiB")
            figure(f"soak, instance {i + 1}: open descriptors, last third of the run (baseline: first third)",
                   f"{average(last, 1):.0f}", f"{average(first, 1):.0f}", "descriptors")
        print(f"unexpected failures: {len(self.unexpected)}")
        figure(f"soak: unexpected failures in {sum(self.counts.values())} requests", str(len(self.unexpected)), "0",
               "failures")
        for line in self.unexpected[:20]:
            print("  " + line)
        if self.unexpected:
            print("faults: " + "; ".join(self.timeline))
        print(f"stored data: {'as the edits wrote' if not data_problems else 'WRONG'}")
        for line in data_problems:
            print("  " + line)

    async def run(self):
        await self.sign_in_once()
        await self.warm()
        tasks = [asyncio.create_task(self.client()) for _ in range(self.args.clients)]
        tasks += [asyncio.create_task(loop()) for loop in (self.edit_loop, self.faults_loop, self.sample_loop)]
        await asyncio.gather(*tasks)
        await self.ready()
        problems = self.check_data()
        self.report(problems)
        return 1 if self.unexpected or problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--clients", type=int, default=12)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--pids", required=True)
    parser.add_argument("--smtp-pid", type=int, required=True)
    parser.add_argument("--pg-data", required=True)
    parser.add_argument("--pg-bindir", required=True)
    parser.add_argument("--pg-port", required=True)
    parser.add_argument("--pg-log", required=True)
    parser.add_argument("--content", required=True, help="a JSON file: the articles and tags to request and edit")
    parser.add_argument("--user", default="bench")
    parser.add_argument("--password", default="bench")
    parser.add_argument("--cookie", required=True)
    args = parser.parse_args()
    sys.exit(asyncio.run(Soak(args).run()))


if __name__ == "__main__":
    main()
