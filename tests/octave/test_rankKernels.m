% rankKernels: scores against a direct DFT written from the definition, the
% invariances that phase retrieval leaves open, the order of the tries, the
% refusals, and a ranking of Kelvane tries from fixed starting points.
1;

% The power spectrum of window w cut as the module cuts it, by the direct
% sum over its pixels, with the zero frequency at row and column
% floor(N/2) + 1 and the rows of the spectrum going with the rows of w.
function P = directSpectrum(w, N)
  W = size(w, 1);
  o = floor(N / 2) - floor((W - 2) / 2);
  freq = (0:N - 1) - floor(N / 2);
  P = zeros(N);
  for u = 1:N
    for v = 1:N
      s = 0;
      for a = 1:W
        for b = 1:W
          s = s + w(a, b) * exp(-2i * pi * (freq(u) * (o + a) + freq(v) * (o + b)) / N);
        end
      end
      P(u, v) = abs(s) ^ 2;
    end
  end
end

function s = directScore(w, P)
  Pw = directSpectrum(w, size(P, 1));
  Pw = Pw / sum(Pw(:));
  P = P / sum(P(:));
  s = norm(Pw - P, 'fro') / norm(P, 'fro');
end

function four_outputs(varargin)
  [a, b, c, d] = rankKernels(varargin{:});
end

% ---- scores against the direct reference, odd and even N and K ----
rand('seed', 7);
for sizes = [12 5; 13 5; 12 4; 11 6]'
  N = sizes(1); K = sizes(2); W = K + 2;
  P = rand(N) .^ 3;                          % any positive spectrum
  windows = rand(W, W, 4);
  windows(:, :, 2) = 0;  windows(2:W - 1, 2:W - 1, 2) = rand(K);
  [order, scores] = rankKernels(P, windows);
  for i = 1:4
    assert(scores(i), directScore(windows(:, :, order(i)), P), 1e-10);
  end
  assert(issorted(scores));
end

% ---- the exact spectrum of a kernel: 0 for the kernel, for its shifts and
% its 180-degree turn inside the window, not for its transpose ----
k = zeros(7);  k(2, 2:5) = [1 3 2 1];  k(3:6, 6) = [2 1 1 4];  k(6, 3) = 2;  k = k / sum(k(:));
for N = [32 33]
  P = kernelPowerSpectrum(k, N);
  assert(P(floor(N / 2) + 1, floor(N / 2) + 1), 1, 1e-12);
  windows = zeros(9, 9, 6);
  windows(1:7, 1:7, 1) = k;
  windows(3:9, 3:9, 2) = 5 * k;             % shifted and scaled: scale does not matter
  windows(2:8, 1:7, 3) = rot90(k, 2);
  windows(2:8, 2:8, 4) = k.';               % a different kernel, same orientation of energy
  windows(2:8, 2:8, 5) = fliplr(k);
  windows(2:8, 2:8, 6) = 0.01 + k;          % a faint floor over the window
  [order, scores] = rankKernels(1e3 * P, windows);
  byTry(order) = scores;
  assert(max(byTry(1:3)) < 1e-12, 'exact kernel scored %g', max(byTry(1:3)));
  assert(min(byTry(4:6)) > 1e-2, 'wrong kernel scored %g', min(byTry(4:6)));
  assert(sort(order(1:3))', 1:3);
end

% ---- order: best first, ties in try order, unusable windows last ----
P = kernelPowerSpectrum(k, 32);
good = zeros(9);  good(2:8, 2:8) = k;
windows = cat(3, rand(9), good, zeros(9), good, NaN(9), rand(9));
[order, scores, medianOrder, medianScores] = rankKernels(P, windows, windows(:, :, end:-1:1));
assert(order(1:2)', [2 4]);
assert(order(5:6)', [3 5]);
assert(isinf(scores(5:6))');
assert(medianOrder(1:2)', [3 5]);           % the same windows, tries reversed
assert(medianScores, scores);
assert(size(order), [6 1]);
[order1, score1] = rankKernels(P, good);    % one W x W window is one try
assert(order1, 1);
assert(score1 < 1e-12);

% ---- refusals ----
expect_error(@() rankKernels(P), 'two or three inputs required');
expect_error(@() four_outputs(P, windows), 'medianOrder and medianScores need the medianKernels input');
expect_error(@() rankKernels(ones(4, 5), zeros(3)), 'powerSpectrum must be a real, square, non-empty matrix');
expect_error(@() rankKernels(zeros(8), zeros(3)), 'powerSpectrum must be finite with a positive sum');
expect_error(@() rankKernels(P, zeros(9, 8)), 'lastKernels must be a real W x W x T array');
expect_error(@() rankKernels(P, zeros(33, 33)), 'lastKernels: windows of side 33 do not fit');
expect_error(@() rankKernels(P, windows, windows(:, :, 1:2)), 'medianKernels must have the size of lastKernels');

% ---- Kelvane tries from fixed starting points: the best-ranked try is one
% that recovered the kernel ----
% An initial guess makes a try independent of the clock, and error
% reduction settles where it starts: most of these starts stagnate.  The
% guesses are laid out as the module reads them: origin at (1, 1), transposed.
k = strokeKernel(11, [2 9 1; 4 3 2; 8 2 1; 10 5 0.7], 0);
N = 32;  K = 11;  P = kernelPowerSpectrum(k, N);
c = floor(N / 2) + 1;  h = floor(K / 2);
[xx, yy] = meshgrid(1:K);
starts = {strokeKernel(K, [2 2 1; 6 10 1; 10 3 1], 0), ...     % another stroke
          exp(-((xx - 4) .^ 2 + (yy - 7) .^ 2) / 6), ...        % a blob
          fliplr(k), ...                                         % a mirror image: converges
          circshift(k, [0 3]) + 0.3 * rot90(k, 2), ...           % shifted, with some twin
          strokeKernel(K, [10 10 2; 5 5 1; 2 8 1], 0)};
lastKernels = [];  medianKernels = [];
for s = 1:numel(starts)
  C = zeros(N);
  C(c - h:c + h, c - h:c + h) = starts{s};
  [L, M] = Kelvane(P, K, 1, 300, 'initialGuess', ifftshift(C).', 'mode', 'er');
  lastKernels = cat(3, lastKernels, L);
  medianKernels = cat(3, medianKernels, M);
end
[order, scores, medianOrder, medianScores] = rankKernels(P, lastKernels, medianKernels);
isRecovered = @(w) kernelRecoveryScore(k, w) >= 0.99;
for t = 1:numel(starts)
  lastRecovered(t) = isRecovered(lastKernels(:, :, order(t)));
  medianRecovered(t) = isRecovered(medianKernels(:, :, medianOrder(t)));
end
assert(lastRecovered(1), 'best-ranked last kernel (try %d) was not recovered', order(1));
assert(medianRecovered(1), 'best-ranked median kernel (try %d) was not recovered', medianOrder(1));
assert(sum(lastRecovered) < numel(starts), 'every try recovered: the ranking was not put to the test');
% Every recovered try ranks before every stagnated one.
assert(issorted(~lastRecovered) && issorted(~medianRecovered));
disp('test_rankKernels: ok');
