% Torvish in Octave, the main paths as a user meets them: both call forms
% against a slow reference written from the line and bin rules, the two
% modes, missing values, the notice, the caller's images left alone, and
% the messages.
1;

% The line of bin i (0-based) at step k (0-based), for the direction
% (x, y) that the projection routines receive: [row, column], 0-based.
function [r, c] = linePoint(N, x, y, i, k)
  if x < 0
    x = -x;  y = -y;
  end
  if x == -y                                   % anti-diagonal, and (0, 0)
    r = i - k;  c = k;  return;
  elseif x == y                                % diagonal
    r = i - N + 1 + k;  c = k;  return;
  elseif 0 <= y && y < x                       % shallow
    start = i - N;  step = 1;  L = x;  m = y;  shallow = true;
  elseif 0 < -y && -y < x
    start = i;  step = -1;  L = x;  m = -y;  shallow = true;
  elseif y > 0                                 % steep
    start = i - N;  step = 1;  L = y;  m = x;  shallow = false;
  else
    start = i;  step = -1;  L = -y;  m = x;  shallow = false;
  end
  % The error term after step j has been taken, j = 0 .. k-1.
  e = -floor(L / 2);  minor = start;
  for j = 0:k - 1
    e = e + m;
    if e >= 0
      minor = minor + step;  e = e - L;
    end
  end
  if shallow
    r = minor;  c = k;
  else
    r = k;  c = minor;
  end
end

function bins = applyBinRule(counts, sums, N, isMean)
  bins = NaN(size(counts));
  if isMean
    keep = counts > 0.25 * N;
    bins(keep) = sums(keep) ./ counts(keep) * max([counts 0]);
  else
    keep = counts >= 1;
    bins(keep) = sums(keep);
  end
end

function ok = isValid(img, r, c)
  N = size(img, 1);
  ok = r >= 0 && r < N && c >= 0 && c < N && img(r + 1, c + 1) < 100;
end

% projectLines for the routine direction (x, y).
function bins = referenceLines(img, x, y, isMean)
  N = size(img, 1);
  counts = zeros(1, 2 * N);  sums = zeros(1, 2 * N);
  for i = 0:2 * N - 1
    for k = 0:N - 1
      [r, c] = linePoint(N, x, y, i, k);
      if isValid(img, r, c)
        counts(i + 1) = counts(i + 1) + 1;  sums(i + 1) = sums(i + 1) + img(r + 1, c + 1);
      end
    end
  end
  bins = applyBinRule(counts, sums, N, isMean);
end

% projectLinesGrouped: groups of four bins that sample only where the
% group's first line is inside the image; the last eight bins NaN; steep
% directions leave the bins as they were (zero).
function bins = referenceGrouped(img, x, y, isMean)
  N = size(img, 1);
  if x < 0
    x = -x;  y = -y;
  end
  if abs(y) > x
    bins = zeros(1, 2 * N);  return;
  end
  if x == abs(y)
    bins = referenceLines(img, x, y, isMean);  return;
  end
  counts = zeros(1, 2 * N);  sums = zeros(1, 2 * N);
  G = 2 * N - 8;
  for o = 0:4:G - 1
    for k = 0:N - 1
      [r0, c] = linePoint(N, x, y, o, k);
      if r0 >= 0 && r0 < N
        for j = 0:3
          if isValid(img, r0 + j, c)
            counts(o + j + 1) = counts(o + j + 1) + 1;
            sums(o + j + 1) = sums(o + j + 1) + img(r0 + j + 1, c + 1);
          end
        end
      end
    end
  end
  bins = applyBinRule(counts, sums, N, isMean);
  bins(max(G, 0) + 1:end) = NaN;
end

% The same bins: NaN in the same places, the numbers equal to rounding.
function same = sameBins(a, b)
  same = isequal(size(a), size(b)) && isequal(isnan(a), isnan(b)) && ...
         all(abs(a(~isnan(a)) - b(~isnan(b))) < 1e-9);
end

function r = one_output(varargin)
  r = Torvish(varargin{:});
end

function no_output(varargin)
  Torvish(varargin{:});
end

% ---- one direction, both outputs, against the references ----
% Every kind of direction: shallow and steep both ways, level, vertical,
% both diagonals, (0, 0), the one-step directions, negative x, fractions.
directions = [3 1; 3 -1; 5 2; 5 -2; 7 0; 1 0; 0 1; 0 -1; 1 3; 1 -3; 2 5; -2 -5; ...
              2 2; 2 -2; 0 0; -3 1; 2.9 -1.7; 11 4];
rand('seed', 11);
for N = [6 9 12]
  img = 120 * rand(N) - 10;                  % some samples missing (>= 100), some negative
  img(2, 3) = NaN;  img(4, 1) = 100;  img(1, 2) = 99.5;
  img0 = img;
  for d = 1:size(directions, 1)
    x = directions(d, 1);  y = directions(d, 2);
    xi = fix(x);  yi = fix(y);
    steep = abs(yi) > abs(xi);
    for isMean = [false true]
      printed = evalc('[bins, grouped] = Torvish(x, y, img, isMean);');
      where = sprintf('N %d, direction (%g, %g), mean %d', N, x, y, isMean);
      assert(sameBins(bins, referenceLines(img, xi, -yi, isMean)), 'bins: %s', where);
      assert(sameBins(grouped, referenceGrouped(img, xi, -yi, isMean)), 'grouped: %s', where);
      notice = '';
      if steep
        notice = sprintf('Error, expected x > abs(y)\n');
      end
      assert(strcmp(printed, notice), 'notice: %s printed "%s"', where, printed);
    end
  end
  assert(isequaln(img, img0));
end

% ---- the mode is mean only for a logical scalar true ----
img = magic(8);
assert(isequaln(one_output(3, 1, img, 1), one_output(3, 1, img, false)));
assert(isequaln(one_output(3, 1, img, [true true]), one_output(3, 1, img, false)));
assert(~isequaln(one_output(3, 1, img, true), one_output(3, 1, img, false)));
% A row of directions is one direction: only the first values are read.
assert(isequaln(one_output([3 5 7], [1 2 3], img, true), one_output(3, 1, img, true)));
% The help's worked case: ones(4) along (2, 0).
assert(isequaln(one_output(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4]));
assert(size(one_output(1, 1, zeros(0), true)), [1 0]);

% ---- the batch: each direction from the image the help names ----
rand('seed', 12);
N = 16;
X = 130 * rand(N);  X(5, 6) = NaN;  X(1, 1) = NaN;
Y = 130 * rand(N);  Y(9, 2) = NaN;
X0 = X;  Y0 = Y;
xVec = [5; 3; 2; 1; 0; -4; 7; 0.5; 6];
yVec = [3; 5; -2; 0; 4; 1; -7; 0.3; 6];
out = Torvish(xVec, yVec, X', Y);
assert(size(out), [2 * N numel(xVec)]);
for j = 1:numel(xVec)
  x = fix(xVec(j));  y = fix(yVec(j));
  if abs(xVec(j)) > abs(yVec(j))
    expected = referenceGrouped(Y, x, -y, true);
  else
    expected = referenceGrouped(X', y, -x, true);
  end
  assert(sameBins(out(:, j)', expected), 'batch, direction %d', j);
end
assert(isequaln(X, X0) && isequaln(Y, Y0));
% The batch fills only the first output: the host refuses to hand out a second.
try
  [first, second] = Torvish(xVec, yVec, X', Y);
  error('the batch form returned a second output');
catch err
  assert(isempty(strfind(err.message, 'returned a second output')), err.message);
end
assert(size(Torvish([1; 2], [2; 1], zeros(0), zeros(0))), [0 2]);

% ---- messages ----
inputs = 'Four inputs required: \[ x , y , imgBlur , isMean\] or \[xVec , yVec , imgBlurX'' , imgBlurY \]';
expect_error(@() one_output(1, 2, ones(4)), inputs);
expect_error(@() one_output(1, 2, ones(4), true, 5), inputs);
expect_error(@() no_output(1, 2, ones(4), true), 'One output required');
expect_error(@() one_output(1, 2, ones(4, 5), true), 'Square input image expected');
expect_error(@() one_output([1; 2], [2; 1], ones(4, 5), ones(4)), 'Square input image expected');
expect_error(@() one_output(1, 2, int8(ones(4)), true), 'must be a real, full double matrix');
expect_error(@() one_output(Inf, 2, ones(4), true), 'Direction components must be finite');
clear Torvish
disp('test_torvish_octave: ok');
