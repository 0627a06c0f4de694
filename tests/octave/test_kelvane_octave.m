% Kelvane in Octave, the main paths as a user meets them: the five modes,
% the layout of the optional arrays and of the windows as the help states
% it, NaN in the spectrum, the caller's arrays left alone, and the limits
% that are refused before any work starts.
1;
function both_outputs(varargin)
  [a, b] = Kelvane(varargin{:});
end

% A centred N x N image with `block` centred at the spectrum's centre, in
% the layout the module reads its optional arrays in.
function X = moduleLayout(block, N)
  C = zeros(N);
  c = floor(N / 2) + 1;
  h = floor(size(block, 1) / 2);
  C(c - h:c - h + size(block, 1) - 1, c - h:c - h + size(block, 2) - 1) = block;
  X = ifftshift(C).';
end

k = strokeKernel(9, [2 8 1; 3 4 2; 6 2 1; 8 3 0.6], 0);
K = 9;  W = K + 2;

% ---- the five modes: shapes, values, the median kernel ----
N = 32;  P = kernelPowerSpectrum(k, N);
for mode = {'er', 'hio', 'hio-er', 'HPR', 'Raar'}
  [L, M] = Kelvane(P, K, 3, 160, 'mode', mode{1});
  assert(size(L), [W W 3]);
  assert(size(M), [W W 3]);
  assert(all(isfinite(L(:))) && all(L(:) >= 0) && any(L(:) > 0), 'mode %s: last kernels', mode{1});
  if any(strcmpi(mode{1}, {'hpr', 'raar'}))
    assert(all(M(:) == 0), 'mode %s has no median kernel', mode{1});
  else
    assert(squeeze(sum(sum(M, 1), 2)), ones(3, 1), 1e-12);
  end
end
% Once hpr or raar has been named, no median kernel is made for the call.
[L, M] = Kelvane(P, K, 2, 160, 'mode', 'hpr', 'mode', 'er');
assert(all(M(:) == 0) && any(L(:) > 0));
[L, M] = Kelvane(P, K, 0, 160);
assert(size(L), [W W 0]);

% ---- windows and optional arrays laid out as the help says ----
% From the exact answer every iteration stays on it, so the window shows
% the kernel where the object's origin lies: row and column floor(K/2)+1
% of the window for even N, floor(K/2)+2 for odd N.
for N = [32 33]
  P = kernelPowerSpectrum(k, N);
  [L, M] = Kelvane(P, K, 2, 150, 'initialGuess', moduleLayout(k, N));
  first = 1 + mod(N, 2);
  window = zeros(W);  window(first:first + K - 1, first:first + K - 1) = k;
  assert(L(:, :, 1) / sum(sum(L(:, :, 1))), window, 1e-12);
  assert(M(:, :, 2), window, 1e-12);
end
N = 32;  P = kernelPowerSpectrum(k, N);
% Given phases, transposed like the guess, pin every try to the kernel.
phases = angle(fft2(moduleLayout(k, N).')).';
[L, M] = Kelvane(P, K, 4, 150, 'givenPhases', phases, 'mode', 'er');
for t = 1:4
  assert(kernelRecoveryScore(k, L(:, :, t)) > 0.9999, 'try %d ignored the given phases', t);
end
% Phases that are all NaN give none: the same run as without them.
rand('seed', 3);
guess = moduleLayout(k .* (1 + 0.5 * rand(K)), N);
[L1, M1] = Kelvane(P, K, 1, 200, 'initialGuess', guess, 'mode', 'er');
[L2, M2] = Kelvane(P, K, 1, 200, 'initialGuess', guess, 'mode', 'er', 'givenPhases', NaN(N));
assert(L2, L1, 1e-9);
assert(M2, M1, 1e-9);
% A support mask in the same layout: nothing outside it.  The mask allows
% row offsets 0 to 6 and column offsets -4 to 2 around the origin, that is
% window rows 5 to 11 and columns 1 to 7.
c = N / 2 + 1;
region = false(N);  region(c:c + 6, c - 4:c + 2) = true;
[L, M] = Kelvane(P, K, 2, 150, 'supportMask', ifftshift(region).');
outside = true(W);  outside(5:11, 1:7) = false;
assert(all(all(L(repmat(outside, [1 1 2])) == 0)) && any(L(:) > 0));
allowed = moduleLayout(ones(K), N) ~= 0;
[L, M] = Kelvane(P, K, 1, 150, 'supportMask', false(N));
assert(all(L(:) == 0) && all(isnan(M(:))));     % an all-zero median cannot be normalised

% ---- options: names without regard to case, numeric names skipped ----
[L, M] = Kelvane(P, K, 1, 150, 'BETAhio', 0.9, 'NumIterationsER', 20, 'noisethreshold', 0, 7, 1, 'alphaRA1');
assert(size(L), [W W]);             % a single try: Octave drops the trailing 1

% ---- NaN in the spectrum propagates; the session goes on ----
bad = P;  bad(3, 5) = NaN;
[L, M] = Kelvane(bad, K, 2, 150);
assert(all(isnan(L(:))));

% ---- the caller's arrays are only read ----
P0 = P;  guess0 = guess;  phases0 = phases;  mask = allowed;  mask0 = mask;
[L, M] = Kelvane(P, K, 2, 150, 'initialGuess', guess, 'supportMask', mask, 'givenPhases', phases);
assert(isequal(P, P0) && isequal(guess, guess0) && isequal(phases, phases0) && isequal(mask, mask0));

% ---- limits with which no try can run are refused ----
S = ones(19);
both_outputs(S, 15, 1, 101);                 % the window of 17 just fits in 19
both_outputs(S, 16, 1, 101);
expect_error(@() both_outputs(ones(18), 15, 1, 101), 'does not fit inside the power spectrum');
expect_error(@() both_outputs(S, 5, 1, 100), 'numIterations must exceed 100');
expect_error(@() both_outputs(S, 5, 1, 300, 'numRecentKernels', 0), 'numRecentKernels must be at least 1');
expect_error(@() both_outputs(S, 5, 1, 300, 'numIterationsHIO', 0, 'numIterationsER', 0), ...
             'numIterationsHIO \+ numIterationsER must not be 0');
both_outputs(S, 5, 1, 300, 'numIterationsHIO', 0, 'numIterationsER', 0, 'mode', 'er');
expect_error(@() both_outputs(S, 5, -1, 300), 'numTries must not be negative');
expect_error(@() both_outputs(S, 0, 1, 300), 'kernelSize must be at least 1');
expect_error(@() both_outputs(S, 5, 1, 300, 'supportMask', ones(19)), 'supportMask must be a full logical matrix');
expect_error(@() both_outputs(S, 5, 1, 300, 'givenPhases', ones(18)), ...
             'dimensions of the given phases and the power spectrum should match');
expect_error(@() both_outputs(S, 5, 1, 300, 'supportMask', true(18)), ...
             'dimensions of the support mask and the power spectrum should match');
clear Kelvane
disp('test_kelvane_octave: ok');
