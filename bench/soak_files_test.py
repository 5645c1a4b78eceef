#!/usr/bin/env python3
"""The soak's judgement of the download folder, on files made here: which
files a job may leave, and which are findings."""

import os
import shutil
import sys
import tempfile
import types

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import soak  # noqa: E402


def main():
    ffmpeg = shutil.which("ffmpeg")
    with tempfile.TemporaryDirectory(prefix="halvexa-soak-files-") as home:
        clips = soak.make_clips(home, ffmpeg)
        streams = [soak.streams_digest(ffmpeg, os.path.join(home, f"clip{n}.mp4"))
                   for n in range(len(clips))]
        downloads = os.path.join(home, "Saved videos")
        vids = [f"soak1n000{n}" for n in range(5)]
        jobs = types.SimpleNamespace(
            ordered=vids, jobs={f"j{n}": {"title": soak.title_of(v)} for n, v in enumerate(vids)})

        def path(n):
            return os.path.join(downloads, f"{soak.title_of(vids[n])} [{vids[n]}] [720p].mp4")

        def clip(n):
            return clips[int(vids[n].rsplit("n", 1)[1]) % len(clips)]

        whole, cut = (lambda n: clip(n)), (lambda n: clip(n)[: len(clip(n)) // 3])
        cases = [
            # (what, files by job, the ends heard, History, findings expected)
            ("a cancel that came after the whole file was in place", {0: whole}, [("j0", "cancelled", None)],
             [], []),
            ("the same, recorded at the quit", {0: whole}, [], [{"title": soak.title_of(vids[0]),
                                                               "status": "cancelled"}], []),
            ("a skip names an earlier job's whole file", {1: whole},
             [("j0", "cancelled", None), ("j1", "skipped", path(1))], [], []),
            ("a completed job's file", {2: whole}, [("j2", "completed", path(2))], [], []),
            ("a cut file of a cancelled job", {3: cut}, [("j3", "cancelled", None)], [], [3]),
            ("a file no job ended with", {4: whole}, [("j0", "cancelled", None)], [], [4]),
        ]
        failed = 0
        for what, files, statuses, history, flagged in cases:
            shutil.rmtree(downloads, ignore_errors=True)
            os.makedirs(downloads)
            for n, data in files.items():
                with open(path(n), "wb") as f:
                    f.write(data(n))
            got = soak.check_files(jobs, statuses, history, downloads, streams, ffmpeg, {})
            want = [f"a file nobody completed is in the download folder: {os.path.basename(path(n))}"
                    for n in flagged]
            if got != want:
                failed += 1
                print(f"FAIL {what}: findings {got}, expected {want}")
        # A completed job must name a file that is there.
        got = soak.check_files(jobs, [("j2", "completed", None)], [], downloads, streams, ffmpeg, {})
        if not any("completed, but its file" in g for g in got):
            failed += 1
            print(f"FAIL a completed job without a file: findings {got}")
    print(f"{len(cases) + 1 - failed} of {len(cases) + 1} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
