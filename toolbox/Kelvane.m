function varargout = Kelvane(varargin)
%KELVANE  Estimate a small blur kernel from a power spectrum by phase retrieval.
%
%   [lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries, numIterations)
%   [lastKernels, medianKernels] = Kelvane(..., 'name', value, ...)
%
%   Every try starts from random Fourier phases and runs numIterations
%   iterations of phase retrieval: in the Fourier domain the measured
%   modulus (the square root of the spectrum) is imposed, in the object
%   domain the support and positivity constraints, through the update rule
%   of the mode.  Each iteration cuts a (kernelSize+2) x (kernelSize+2)
%   window from the constrained object.  The tries are independent and run
%   in parallel on all cores (or numThreads of them).  Most tries stagnate:
%   run many, and rank them with rankKernels to find the ones to trust.
%   Ctrl-C ends a call within moments: it is abandoned with the identifier
%   Kelvane:interrupted ("interrupted") and returns nothing.
%
%   Inputs
%     powerSpectrum  N x N real double matrix, the power spectrum of the
%                    blurred image (or of the kernel), centred: the zero
%                    frequency at row and column floor(N/2)+1, as
%                    fftshift(abs(fft2(x)).^2) gives it.  Every value must be
%                    finite and not negative; for an estimate with small
%                    negative values pass max(P, 0).
%     kernelSize     K, the side of the kernel in pixels (whole number >= 1).
%                    The window of side K+2 must fit in the spectrum:
%                    floor(K/2) <= floor(N/2) and floor(N/2)+ceil(K/2)+2 <= N.
%     numTries       number of independent tries (whole number >= 0).
%     numIterations  iterations per try; must exceed 100, since the median
%                    kernel is taken over the kernels of the most recent
%                    iterations but never over the first 100.
%     Each is a single number; whole-number inputs are truncated toward
%     zero.
%
%   Outputs (exactly two must be requested)
%     lastKernels    W x W x numTries doubles, W = K+2: slice j is the window
%                    of try j after its last iteration (not normalised).
%     medianKernels  W x W x numTries doubles: slice j is the robust median
%                    kernel of try j, normalised to sum 1 (NaN where every
%                    median is 0, as with an empty support).  All zero in
%                    the modes 'hpr' and 'raar'.
%
%   The robust median of a try: of the windows of its R most recent
%   iterations, R = min(numIterations-100, numRecentKernels), those strictly
%   closer (in squared distance) than the median distance to a reference
%   window are kept, and each pixel takes the lower median of their values.
%   The reference is one of the R windows: that of the last iteration when
%   numIterations is a multiple of R.  When at least half of the windows
%   equal the reference, the reference itself is taken.
%
%   The windows have the orientation of powerSpectrum: their rows go with
%   its rows.  A window is cut around the origin of the object, which lies
%   at window row and column floor(K/2) + 2 for odd N and floor(K/2) + 1
%   for even N.  A power spectrum does not change when its kernel is
%   shifted or turned by 180 degrees, so a try recovers the kernel only up
%   to these (kernelRecoveryScore compares kernels up to both).
%
%   Options come as 'name', value pairs after the four inputs (a value that
%   is not text where a name must stand is refused; a last name without a
%   value is ignored).  Names and mode texts are matched without regard to
%   case; a repeated option takes its last value, and the last mode governs
%   everything it sets, the median kernels too.
%     Name              Default   Meaning
%     'mode'            'hio-er'  update rule, one of the five modes below
%     'betaER'          1.0       weight of the constraint correction in the
%                                 er rule
%     'betaHIO'         0.85      feedback weight of the hio rule
%     'alphaRA1'        1.0       relaxation of the Fourier-modulus step in
%                                 iterations 1 to 50 (1: impose the measured
%                                 modulus exactly; below 1: blend it with the
%                                 current one)
%     'alphaRA2'        0.95      the same from iteration 51 on
%     'numIterationsHIO' 250      hio iterations in each hio-er period
%     'numIterationsER'  50       er iterations in each hio-er period (their
%                                 sum must not be 0 in mode 'hio-er')
%     'numRecentKernels' min(numIterations-100, 250)
%                                 most recent kernels kept for the median;
%                                 the median uses min(numIterations-100,
%                                 numRecentKernels) of them, at least 1
%     'noiseThreshold'  0         samples of the kernel image below it are
%                                 set to 0
%     'initialGuess'    (random)  N x N double: starting object in place of
%                                 the one made from random phases
%     'supportMask'     (box)     N x N logical: where the object may be
%                                 nonzero, in place of the default box of
%                                 side 2*floor(K/2)+3 around the origin
%     'givenPhases'     (none)    N x N double: Fourier phases (radians) to
%                                 impose in every iteration, NaN where none
%                                 is given
%     'seed'            (fresh)   whole number from 0 to 2^32-1: the tries'
%                                 random phases derive from it, so that the
%                                 same call gives the same results
%     'numThreads'      (all)     whole number >= 1: at most this many
%                                 threads run tries (never more than the
%                                 cores, nor than numTries)
%     'verbose'         false     true: print a line when the call starts
%                                 (N, K, tries, iterations, mode, threads,
%                                 seed), then at most one a second (tries
%                                 finished, iterations done, time elapsed
%                                 and left), and one at the end (the total
%                                 time and the time of one iteration of a
%                                 try); a call under a second prints only
%                                 the first and the last
%   initialGuess, supportMask and givenPhases are laid out as the module's
%   transform sees the object: not centred (the origin, or the zero
%   frequency, at element (1,1)) and transposed with respect to
%   powerSpectrum.  For an object X in the orientation of powerSpectrum with
%   its origin at (1,1), pass X.' (for example ifftshift(C).' for an image C
%   centred like the spectrum); for phases, angle(fft2(X)).'.
%
%   Modes
%     'er'      error reduction
%     'hio'     hybrid input-output
%     'hio-er'  numIterationsHIO hio iterations, then numIterationsER er
%               iterations, repeated (the default)
%     'hpr'     hybrid projection reflection (no median kernel)
%     'raar'    relaxed averaged alternating reflections (no median kernel)
%
%   Repeatable results: try j of a call draws its random phases from a
%   generator seeded by the call's seed and j.  Without 'seed', every call
%   gets a seed that no earlier call of the session had (verbose prints
%   it), so calls made to get more tries always get new ones.  With 'seed',
%   or with an initialGuess (every try then starts from that guess), a call
%   gives bit-identical results in every session on the same machine,
%   whatever the load and the number of threads: the transforms are planned
%   without timing them.
%
%   Errors, each with an identifier Kelvane:<reason>: a wrong number of
%   inputs ("four inputs required: powerSpectrum, kernelSize, numTries,
%   numIterations") or of outputs ("two outputs required: lastKernels,
%   medianKernels", "maximum two outputs: lastKernels, medianKernels"), an
%   unknown option ("Supported options: [...]", which lists them all) or
%   mode ("Supported modes: [er,hio,hio-er,hpr,raar]"), an option name that
%   is not text (Kelvane:optionName), an array where a single number must
%   stand (Kelvane:notScalar), a spectrum with NaN, Inf or negative values
%   (Kelvane:powerSpectrumValues), an optional array whose size differs
%   from that of powerSpectrum ("dimensions of the initial guess and the
%   power spectrum should match", and alike for the support mask and the
%   given phases), and sizes or counts with which no try can run are
%   refused before any work starts.
%
%   Limits: the time grows with numTries * numIterations * N^2 * log2(N)
%   (a forward and an inverse N x N transform per iteration), and the memory
%   with the outputs, 2 * numTries * (K+2)^2 doubles, and with one workspace
%   per thread of a few N x N arrays and numRecentKernels windows.
%
%   Example:
%     k = zeros(9); k(5, 2:8) = 1; k(4, 7:8) = 1; k = k / sum(k(:));
%     P = fftshift(abs(fft2(k, 64, 64)).^2);
%     [lastKernels, medianKernels] = Kelvane(P, 9, 16, 600);
%     [order, scores, medianOrder] = rankKernels(P, lastKernels, medianKernels);
%     best = medianKernels(:, :, medianOrder(1));      % 11 x 11, sums to 1
%
%   See also rankKernels, kernelPowerSpectrum, kernelRecoveryScore, Torvish,
%   build_mex.

% This file holds the help text.  Running it means that the compiled module
% is not on the path ahead of it.
error('Kelvane:notBuilt', ['Kelvane: the compiled module (Kelvane.%s) was not found. ' ...
      'Build it with "make octave" in the repository root (the modules go to build/octave; ' ...
      'then addpath build/octave), or run build_mex in the toolbox folder (MATLAB or Octave).'], ...
      mexext());
end

% Tests: "test Kelvane" runs them (ctest too).  They need the built module
% on the path ahead of this file.

%!function both_outputs(varargin)
%!  [a, b] = Kelvane(varargin{:});
%!endfunction

%!function X = moduleLayout(block, N)
%!  % A centred N x N image with block centred at the spectrum's centre, in
%!  % the layout the module reads its optional arrays in.
%!  C = zeros(N);
%!  c = floor(N / 2) + 1;
%!  h = floor(size(block, 1) / 2);
%!  C(c - h:c - h + size(block, 1) - 1, c - h:c - h + size(block, 2) - 1) = block;
%!  X = ifftshift(C).';
%!endfunction

%!test
%! % This file alone, as when the module was not built: it says how to build it.
%! here = fileparts(file_in_loadpath('Kelvane.m'));
%! empty = tempname();
%! mkdir(empty);
%! copyfile(fullfile(here, 'Kelvane.m'), empty);
%! % The current folder comes first on the path; a loaded module would
%! % still be called unless cleared.
%! previous = cd(empty);
%! clear Kelvane
%! try
%!   feval('Kelvane', ones(19), 5, 1, 200);   % by name: looked up anew
%!   err = [];
%! catch err
%! end
%! cd(previous);
%! clear Kelvane
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(empty, 's');
%! assert(~isempty(err), 'Kelvane.m ran without an error');
%! assert(err.identifier, 'Kelvane:notBuilt');
%! assert(~isempty(strfind(err.message, 'make octave')) && ~isempty(strfind(err.message, 'build_mex')), ...
%!        'the message does not say how to build: "%s"', err.message);
%! assert(exist('Kelvane'), 3);

%!test
%! % The help names what a user needs (tests/octave/test_help.m walks the rest).
%! text = get_help_text('Kelvane');
%! for needed = {'[lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries, numIterations)', ...
%!               'floor(N/2)+1', 'W x W x numTries', 'normalised to sum 1', 'rankKernels'}
%!   assert(~isempty(strfind(text, needed{1})), 'help Kelvane does not name %s', needed{1});
%! end
%! defaults = {'mode', '''hio-er''', 'betaER', '1.0', 'betaHIO', '0.85', 'alphaRA1', '1.0', ...
%!             'alphaRA2', '0.95', 'numIterationsHIO', '250', 'numIterationsER', '50', ...
%!             'numRecentKernels', 'min(numIterations-100, 250)', 'noiseThreshold', '0', ...
%!             'initialGuess', '(random)', 'supportMask', '(box)', 'givenPhases', '(none)'};
%! for i = 1:2:numel(defaults)
%!   pattern = ['''' defaults{i} '''\s+' regexptranslate('escape', defaults{i + 1})];
%!   assert(~isempty(regexp(text, pattern, 'once')), 'help Kelvane: no default for %s', defaults{i});
%! end
%! for mode = {'er', 'hio', 'hio-er', 'hpr', 'raar'}
%!   assert(~isempty(regexp(text, ['\n\s+''' mode{1} '''\s'], 'once')), 'help Kelvane: mode %s', mode{1});
%! end

%!test
%! % Shapes, option names in any case, a clean module after clear.
%! S = ones(19);
%! [a, b] = Kelvane(S, 15, 0, 101);
%! assert(size(a), [17 17 0]);
%! assert(size(b), [17 17 0]);
%! % The last mode named governs the call: er makes median kernels.
%! [a, b] = Kelvane(S, 5, 2, 101, 'MODE', 'hpr', 'mode', 'er');
%! assert(size(a), [7 7 2]);
%! assert(squeeze(sum(sum(b, 1), 2)), ones(2, 1), 1e-12);
%! clear Kelvane
%! [a, b] = Kelvane(S, 5, 3, 101);
%! assert(size(a), [7 7 3]);
%! clear Kelvane

%!error <four inputs required: powerSpectrum, kernelSize, numTries, numIterations> Kelvane(ones(19), 5, 1)
%!error <two outputs required: lastKernels, medianKernels> Kelvane(ones(19), 5, 1, 200)
%!error <maximum two outputs: lastKernels, medianKernels> [a, b, c] = Kelvane(ones(19), 5, 1, 200)
%!error <Supported options: \[betaER,betaHIO,alphaRA1,alphaRA2,numIterationsHIO,numIterationsER,numRecentKernels,noiseThreshold,initialGuess,supportMask,givenPhases,mode,seed,numThreads,verbose\]>
%! both_outputs(ones(19), 5, 1, 200, 'bogus', 1)
%!error <Supported modes: \[er,hio,hio-er,hpr,raar\]> both_outputs(ones(19), 5, 1, 200, 'mode', 'gs')
%!error <dimensions of the initial guess and the power spectrum should match>
%! both_outputs(ones(19), 5, 1, 200, 'initialGuess', ones(19, 18))
%!error <powerSpectrum must be a real, full double matrix> both_outputs(single(ones(19)), 5, 1, 200)
%!error <powerSpectrum must be a real, full double matrix> both_outputs(sparse(ones(19)), 5, 1, 200)
%!error <kernelSize must be a finite number> both_outputs(ones(19), NaN, 1, 200)
%!error <numTries must be a finite number> both_outputs(ones(19), 15, 1e12, 200)
%!error id=Kelvane:powerSpectrumValues both_outputs([1 2; NaN 4], 1, 1, 200)
%!error <max\(P, 0\)> both_outputs(-ones(19), 5, 1, 200)
%!error id=Kelvane:optionName both_outputs(ones(19), 5, 1, 150, 0.5, 'mode', 'hpr')
%!error id=Kelvane:notScalar both_outputs(ones(19), [5 99], 1, 150)
%!error <seed must be a whole number from 0 to 4294967295> both_outputs(ones(19), 5, 1, 150, 'seed', -1)
%!error <numThreads must be a whole number of 1 or more> both_outputs(ones(19), 5, 1, 150, 'numThreads', 0)

%!test
%! % A seed repeats a call bit for bit, whatever the number of threads; calls
%! % without one differ even within the same second.
%! k = strokeKernel(9, [2 8 1; 3 4 2; 6 2 1; 8 3 0.6], 0);
%! P = kernelPowerSpectrum(k, 32);
%! [L1, M1] = Kelvane(P, 9, 6, 200, 'seed', 2^32 - 1);
%! [L2, M2] = Kelvane(P, 9, 6, 200, 'seed', 2^32 - 1, 'numThreads', 1);
%! assert(isequal(L1, L2) && isequal(M1, M2));
%! [L3, M3] = Kelvane(P, 9, 6, 200);
%! [L4, M4] = Kelvane(P, 9, 6, 200);
%! assert(~isequal(L3, L4));

%!test
%! % The five modes: shapes, values, the median kernel.
%! k = strokeKernel(9, [2 8 1; 3 4 2; 6 2 1; 8 3 0.6], 0);
%! K = 9;  W = K + 2;  N = 32;  P = kernelPowerSpectrum(k, N);
%! for mode = {'er', 'hio', 'hio-er', 'HPR', 'Raar'}
%!   [L, M] = Kelvane(P, K, 3, 160, 'mode', mode{1});
%!   assert(size(L), [W W 3]);
%!   assert(size(M), [W W 3]);
%!   assert(all(isfinite(L(:))) && all(L(:) >= 0) && any(L(:) > 0), 'mode %s: last kernels', mode{1});
%!   if any(strcmpi(mode{1}, {'hpr', 'raar'}))
%!     assert(all(M(:) == 0), 'mode %s has no median kernel', mode{1});
%!   else
%!     assert(squeeze(sum(sum(M, 1), 2)), ones(3, 1), 1e-12);
%!   end
%! end
%! % A repeated mode: the last one governs everything, the median kernels too.
%! [L, M] = Kelvane(P, K, 2, 160, 'mode', 'er', 'mode', 'hpr');
%! assert(all(M(:) == 0) && any(L(:) > 0));
%! [L, M] = Kelvane(P, K, 0, 160);
%! assert(size(L), [W W 0]);

%!test
%! % Windows and optional arrays laid out as the help says.  From the exact
%! % answer every iteration stays on it, so the window shows the kernel where
%! % the object's origin lies: row and column floor(K/2)+1 of the window for
%! % even N, floor(K/2)+2 for odd N.
%! k = strokeKernel(9, [2 8 1; 3 4 2; 6 2 1; 8 3 0.6], 0);
%! K = 9;  W = K + 2;
%! for N = [32 33]
%!   P = kernelPowerSpectrum(k, N);
%!   [L, M] = Kelvane(P, K, 2, 150, 'initialGuess', moduleLayout(k, N));
%!   first = 1 + mod(N, 2);
%!   window = zeros(W);  window(first:first + K - 1, first:first + K - 1) = k;
%!   assert(L(:, :, 1) / sum(sum(L(:, :, 1))), window, 1e-12);
%!   assert(M(:, :, 2), window, 1e-12);
%! end
%! N = 32;  P = kernelPowerSpectrum(k, N);
%! % Given phases, transposed like the guess, pin every try to the kernel.
%! phases = angle(fft2(moduleLayout(k, N).')).';
%! [L, M] = Kelvane(P, K, 4, 150, 'givenPhases', phases, 'mode', 'er');
%! for t = 1:4
%!   assert(kernelRecoveryScore(k, L(:, :, t)) > 0.9999, 'try %d ignored the given phases', t);
%! end
%! % Phases that are all NaN give none: the same run as without them.
%! rand('seed', 3);
%! guess = moduleLayout(k .* (1 + 0.5 * rand(K)), N);
%! [L1, M1] = Kelvane(P, K, 1, 200, 'initialGuess', guess, 'mode', 'er');
%! [L2, M2] = Kelvane(P, K, 1, 200, 'initialGuess', guess, 'mode', 'er', 'givenPhases', NaN(N));
%! assert(L2, L1, 1e-9);
%! assert(M2, M1, 1e-9);
%! % A support mask in the same layout: nothing outside it.  The mask allows
%! % row offsets 0 to 6 and column offsets -4 to 2 around the origin, that is
%! % window rows 5 to 11 and columns 1 to 7.
%! c = N / 2 + 1;
%! region = false(N);  region(c:c + 6, c - 4:c + 2) = true;
%! [L, M] = Kelvane(P, K, 2, 150, 'supportMask', ifftshift(region).');
%! outside = true(W);  outside(5:11, 1:7) = false;
%! assert(all(all(L(repmat(outside, [1 1 2])) == 0)) && any(L(:) > 0));
%! [L, M] = Kelvane(P, K, 1, 150, 'supportMask', false(N));
%! assert(all(L(:) == 0) && all(isnan(M(:))));     % an all-zero median cannot be normalised
%! % Options: names without regard to case.
%! [L, M] = Kelvane(P, K, 1, 150, 'BETAhio', 0.9, 'NumIterationsER', 20, 'noisethreshold', 0, 'alphaRA1');
%! assert(size(L), [W W]);             % a single try: Octave drops the trailing 1
%! % The caller's arrays are only read.
%! mask = moduleLayout(ones(K), N) ~= 0;
%! P0 = P;  guess0 = guess;  phases0 = phases;  mask0 = mask;
%! [L, M] = Kelvane(P, K, 2, 150, 'initialGuess', guess, 'supportMask', mask, 'givenPhases', phases);
%! assert(isequal(P, P0) && isequal(guess, guess0) && isequal(phases, phases0) && isequal(mask, mask0));

%!test
%! % Limits with which a try can just run are accepted.
%! both_outputs(ones(19), 15, 1, 101);                 % the window of 17 just fits in 19
%! both_outputs(ones(19), 16, 1, 101);
%! both_outputs(ones(19), 5, 1, 300, 'numIterationsHIO', 0, 'numIterationsER', 0, 'mode', 'er');

%% Limits with which no try can run are refused.
%!error <does not fit inside the power spectrum> both_outputs(ones(18), 15, 1, 101)
%!error <numIterations must exceed 100> both_outputs(ones(19), 5, 1, 100)
%!error <numRecentKernels must be at least 1> both_outputs(ones(19), 5, 1, 300, 'numRecentKernels', 0)
%!error <numIterationsHIO \+ numIterationsER must not be 0>
%! both_outputs(ones(19), 5, 1, 300, 'numIterationsHIO', 0, 'numIterationsER', 0)
%!error <numTries must not be negative> both_outputs(ones(19), 5, -1, 300)
%!error <kernelSize must be at least 1> both_outputs(ones(19), 0, 1, 300)
%!error <supportMask must be a full logical matrix> both_outputs(ones(19), 5, 1, 300, 'supportMask', ones(19))
%!error <dimensions of the given phases and the power spectrum should match>
%! both_outputs(ones(19), 5, 1, 300, 'givenPhases', ones(18))
%!error <dimensions of the support mask and the power spectrum should match>
%! both_outputs(ones(19), 5, 1, 300, 'supportMask', true(18))
