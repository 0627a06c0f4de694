"""A forked process (multiprocessing's default 'fork' start method on Linux)
runs the package after its parent did: the same results as the parent's,
and no child waits for worker threads that the fork did not copy.  Each case
runs in a subprocess with a timeout, so that a hang fails the test."""

import subprocess
import sys
import textwrap

import pytest

CALLS = textwrap.dedent("""
    import multiprocessing, warnings
    import numpy as np
    from deblurkit import estimate_kernel, kernel_power_spectrum, retrieve_kernels, stroke_kernel
    warnings.simplefilter("ignore")
    image = np.random.default_rng(1).random((96, 96))
    spectrum = kernel_power_spectrum(stroke_kernel(7, np.array([[1.0, 1.0], [5.0, 4.0]])), 32)

    def work(seed):
        kernels, _ = retrieve_kernels(spectrum, 7, 6, 150, seed=seed)
        kernel, _ = estimate_kernel(image, 7, seed=seed, num_tries=6, scales=2)
        return kernels.tobytes() + kernel.tobytes()
""")


def run(program, python_env):
    done = subprocess.run([sys.executable, "-c", CALLS + textwrap.dedent(program)], env=python_env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_forked_workers_repeat_the_parent(python_env):
    shown = run("""
        if __name__ == "__main__":
            expected = [work(seed) for seed in (1, 2, 3)]
            with multiprocessing.get_context("fork").Pool(3) as pool:
                assert pool.map(work, [1, 2, 3]) == expected
            assert work(2) == expected[1]  # and the parent goes on
            print("same")
    """, python_env)
    assert shown.strip() == "same"


def test_a_fork_beside_a_running_call_refuses_in_the_child(python_env):
    # The call on the other thread keeps its workers; the child has none of
    # them and says so, while the parent's call ends as usual.
    shown = run("""
        import os, threading, time
        work(1)
        # About 2.5 s on one thread of this machine.
        busy = threading.Thread(target=lambda: retrieve_kernels(spectrum, 7, 64, 20000, seed=1, num_threads=1))
        busy.start()
        time.sleep(0.2)
        assert busy.is_alive()
        child = os.fork()
        if child == 0:
            try:
                work(1)
                os._exit(3)
            except RuntimeError as error:
                os._exit(0 if "forked while a deblurkit call ran" in str(error) else 4)
        _, status = os.waitpid(child, 0)
        busy.join()
        print("child", os.waitstatus_to_exitcode(status), "parent", len(work(2)) > 0)
    """, python_env)
    assert shown.strip() == "child 0 parent True"
