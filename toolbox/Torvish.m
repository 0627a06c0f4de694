function varargout = Torvish(varargin)
%TORVISH  Projections of square images along integer directions, by digital lines.
%
%   bins = Torvish(x, y, imgBlur, isMean)
%   [bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)
%   binsPerDirection = Torvish(xVec, yVec, imgBlurX', imgBlurY)
%
%   For a direction (x, y) the N x N image is crossed by 2N parallel
%   digital lines, and each line gives one bin: the sum, or the rescaled
%   mean, of its valid samples.  The row count of the first input picks the
%   call form: fewer than two rows is one direction, otherwise one
%   direction per row (so pass xVec and yVec as columns).
%
%   One direction
%     x, y     the direction, one value each, truncated toward zero.  x runs
%              along the columns (to the right), y up the rows (towards
%              row 1).  (x, y) and (-x, -y) give the same bins, except
%              when x is 0 and y is not (see Lines).
%     imgBlur  N x N real double image.
%     isMean   one value: true (logical) selects the mean mode, any other
%              value (false, but also the number 1) the sum mode.
%     bins     1 x 2N, bin b from line b.
%     binsGrouped  1 x 2N, from a faster variant that serves four
%              neighbouring lines in one pass.  It is not the same
%              projection: see "The faster variant" below.
%
%   A batch of directions, always in mean mode
%     xVec, yVec        K x 1 (K >= 2; yVec may also be 1 x K): the
%                       components of K directions, truncated toward zero.
%     imgBlurX'         N x N real double: the X image, passed transposed.
%     imgBlurY          N x N real double: the Y image.
%     binsPerDirection  2N x K: column j holds the bins of direction j,
%                       computed like binsGrouped in mean mode: of imgBlurY
%                       along (x, y) when abs(x) > abs(y), otherwise of the
%                       third input along (y, x), which is the X image with
%                       rows and columns exchanged.  (x, y) and (-x, -y)
%                       give the same column, also for x = 0.  The
%                       directions run in parallel on all cores.  The
%                       batch form has one output: asking for two fills
%                       only the first, and the host then reports the
%                       second as undefined.
%
%   Missing values: a sample is valid when it is less than 100.  Samples of
%   100 or more, NaN samples and positions outside the image are missing.
%   Negative values are valid.  The caller's images are never changed.
%
%   Bins
%     sum mode   the sum of the line's valid samples; NaN when it has none.
%     mean mode  the mean of the line's valid samples times the largest
%                number of valid samples on any line of the call, so a line
%                that lost samples is scaled as if it were full; NaN when
%                the line has N/4 valid samples or fewer (that line's count
%                still takes part in the largest number).
%
%   Lines.  After truncation, a direction with x < 0 has both components
%   negated, so x >= 0 below.  A direction with x = 0 keeps its sign, so
%   (0, y) and (0, -y) give different bins (see vertical directions below);
%   every other (x, y) gives the bins of (-x, -y).
%
%   A shallow direction (abs(y) < x) takes one sample per column.  Bin b
%   (b = 1 .. 2N) takes column 1 at row b when y > 0, and at row b - N when
%   y <= 0; neighbouring bins lie one row apart.  With L = x and
%   m = abs(y), the line's row in column k + 1 (k = 1 .. N-1) lies
%   floor((k*m + ceil(L/2)) / L) rows from its row in column 1, up (towards
%   row 1) when y > 0 and down otherwise: k*m/L + 1/(2L) rounded to the
%   nearest integer, halves up.  For an even L these are the closest
%   digital lines (no sample more than half a row from the true line).  For
%   an odd L they are not: a line runs up to (L+1)/(2L) of a row ahead of
%   the true line and up to (L-1)/(2L) behind it.  For (3, 1) bin b takes
%   rows b, b-1, b-1, b-1, b-2, ... in columns 1, 2, 3, 4, 5, where the
%   true line lies at b, b-1/3, b-2/3, b-1, b-4/3: 2/3 of a row ahead in
%   column 2.  For (5, 2) the lead reaches 3/5.  For L = 1, the direction
%   (1, 0), the line moves down by one row after column 1 and then runs
%   straight.
%
%   A steep direction (abs(y) > x) takes one sample per row, by the same
%   rules with rows and columns exchanged, L = abs(y) and m = x: bin b takes
%   row 1 at column b when y > 0 and at column b - N when y < 0, and going
%   down the rows the line moves left when y > 0 and right when y < 0.
%   Vertical directions (x = 0) are steep directions with m = 0: (0, y)
%   puts column c in bin c when y >= 2, and in bin N + c when y <= -2.
%   (0, 1) and (0, -1) move by one column after row 1 and then run
%   straight: bin b of (0, 1) takes row 1 of column b and rows 2 .. N of
%   column b - 1; bin b of (0, -1) takes row 1 of column b - N and rows
%   2 .. N of column b - N + 1.
%
%   Diagonals take one sample per column: x = y, and (0, 0), from row b in
%   column 1, rising by one row per column; x = -y from row b - N + 1,
%   falling.
%
%   The faster variant (binsGrouped and the batch form) is not the same
%   projection.  For a shallow direction it walks groups of four bins
%   (bins 4g+1 .. 4g+4) together and tests only the group's first line
%   against the image.  So bin b takes no sample from the first
%   mod(b-1, 4) rows of the image that it projects (where the group's first
%   line lies above the image), its last eight bins are NaN (all bins for
%   N <= 4), and in mean mode its scale is the largest count among bins
%   1 .. 2N-8 (among bins 1 .. 2N-6 for odd N, counted before bins 2N-7 and
%   2N-6 are set to NaN).  Apart from that, its bins are those of bins.
%   Diagonal directions give all 2N bins, exactly those of bins.  For a
%   steep direction it prints "Error, expected x > abs(y)", a notice and not
%   an error, and leaves binsGrouped all zero.
%
%   Errors: "Four inputs required: [ x , y , imgBlur , isMean] or [xVec ,
%   yVec , imgBlurX' , imgBlurY ]", "One output required" (also when no
%   output is requested), "Square input image expected"; and a message for
%   images that are not real double matrices or have more than two
%   dimensions (Torvish:imageDimensions), a batch imgBlurY of another size,
%   x, y or isMean with more than one value (Torvish:notScalar), an xVec
%   that is not a column or a yVec that does not hold K values
%   (Torvish:directionVectorShape), or direction components that are not
%   finite or do not fit in a 32-bit integer.
%
%   Example:
%     img = magic(8);  img(3, 4) = NaN;  img(5, 5) = 250;   % two missing samples
%     bins = Torvish(3, 1, img, true);                      % 1 x 16, mean mode
%     [bins, binsGrouped] = Torvish(3, 1, img, false);      % sum mode, both ways
%     B = Torvish([3; 1; 2], [1; 3; -2], img.', img);       % 16 x 3, mean mode
%
%   See also Kelvane, build_mex.

% This file holds the help text.  Running it means that the compiled module
% is not on the path ahead of it.
error('Torvish:notBuilt', ['Torvish: the compiled module (Torvish.%s) was not found. ' ...
      'Build it with "make octave" in the repository root (the modules go to build/octave; ' ...
      'then addpath build/octave), or run build_mex in the toolbox folder (MATLAB or Octave).'], ...
      mexext());
end

% Tests: "test Torvish" runs them (ctest too).  They need the built module
% on the path ahead of this file.

%!function [r, c] = linePoint(N, x, y, i, k)
%!  % The line of bin i (0-based) at step k (0-based), for the direction
%!  % (x, y) that the projection routines receive: [row, column], 0-based.
%!  if x < 0
%!    x = -x;  y = -y;
%!  end
%!  if x == -y                                   % anti-diagonal, and (0, 0)
%!    r = i - k;  c = k;  return;
%!  elseif x == y                                % diagonal
%!    r = i - N + 1 + k;  c = k;  return;
%!  elseif 0 <= y && y < x                       % shallow
%!    start = i - N;  step = 1;  L = x;  m = y;  shallow = true;
%!  elseif 0 < -y && -y < x
%!    start = i;  step = -1;  L = x;  m = -y;  shallow = true;
%!  elseif y > 0                                 % steep
%!    start = i - N;  step = 1;  L = y;  m = x;  shallow = false;
%!  else
%!    start = i;  step = -1;  L = -y;  m = x;  shallow = false;
%!  end
%!  % The error term after step j has been taken, j = 0 .. k-1.
%!  e = -floor(L / 2);  minor = start;
%!  for j = 0:k - 1
%!    e = e + m;
%!    if e >= 0
%!      minor = minor + step;  e = e - L;
%!    end
%!  end
%!  if shallow
%!    r = minor;  c = k;
%!  else
%!    r = k;  c = minor;
%!  end
%!endfunction

%!function bins = applyBinRule(counts, sums, N, isMean)
%!  bins = NaN(size(counts));
%!  if isMean
%!    keep = counts > 0.25 * N;
%!    bins(keep) = sums(keep) ./ counts(keep) * max([counts 0]);
%!  else
%!    keep = counts >= 1;
%!    bins(keep) = sums(keep);
%!  end
%!endfunction

%!function ok = isValid(img, r, c)
%!  N = size(img, 1);
%!  ok = r >= 0 && r < N && c >= 0 && c < N && img(r + 1, c + 1) < 100;
%!endfunction

%!function bins = referenceLines(img, x, y, isMean)
%!  % projectLines for the routine direction (x, y).
%!  N = size(img, 1);
%!  counts = zeros(1, 2 * N);  sums = zeros(1, 2 * N);
%!  for i = 0:2 * N - 1
%!    for k = 0:N - 1
%!      [r, c] = linePoint(N, x, y, i, k);
%!      if isValid(img, r, c)
%!        counts(i + 1) = counts(i + 1) + 1;  sums(i + 1) = sums(i + 1) + img(r + 1, c + 1);
%!      end
%!    end
%!  end
%!  bins = applyBinRule(counts, sums, N, isMean);
%!endfunction

%!function bins = referenceGrouped(img, x, y, isMean)
%!  % projectLinesGrouped: groups of four bins that sample only where the
%!  % group's first line is inside the image; the last eight bins NaN; steep
%!  % directions leave the bins as they were (zero).
%!  N = size(img, 1);
%!  if x < 0
%!    x = -x;  y = -y;
%!  end
%!  if abs(y) > x
%!    bins = zeros(1, 2 * N);  return;
%!  end
%!  if x == abs(y)
%!    bins = referenceLines(img, x, y, isMean);  return;
%!  end
%!  counts = zeros(1, 2 * N);  sums = zeros(1, 2 * N);
%!  G = 2 * N - 8;
%!  for o = 0:4:G - 1
%!    for k = 0:N - 1
%!      [r0, c] = linePoint(N, x, y, o, k);
%!      if r0 >= 0 && r0 < N
%!        for j = 0:3
%!          if isValid(img, r0 + j, c)
%!            counts(o + j + 1) = counts(o + j + 1) + 1;
%!            sums(o + j + 1) = sums(o + j + 1) + img(r0 + j + 1, c + 1);
%!          end
%!        end
%!      end
%!    end
%!  end
%!  bins = applyBinRule(counts, sums, N, isMean);
%!  bins(max(G, 0) + 1:end) = NaN;
%!endfunction

%!function same = sameBins(a, b)
%!  % The same bins: NaN in the same places, the numbers equal to rounding.
%!  same = isequal(size(a), size(b)) && isequal(isnan(a), isnan(b)) && ...
%!         all(abs(a(~isnan(a)) - b(~isnan(b))) < 1e-9);
%!endfunction

%!function r = one_output(varargin)
%!  r = Torvish(varargin{:});
%!endfunction

%!function no_output(varargin)
%!  Torvish(varargin{:});
%!endfunction

%!test
%! % This file alone, as when the module was not built: it says how to build it.
%! here = fileparts(file_in_loadpath('Torvish.m'));
%! empty = tempname();
%! mkdir(empty);
%! copyfile(fullfile(here, 'Torvish.m'), empty);
%! % The current folder comes first on the path; a loaded module would
%! % still be called unless cleared.
%! previous = cd(empty);
%! clear Torvish
%! try
%!   feval('Torvish', ones(19), 5, 1, 200);   % by name: looked up anew
%!   err = [];
%! catch err
%! end
%! cd(previous);
%! clear Torvish
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(empty, 's');
%! assert(~isempty(err), 'Torvish.m ran without an error');
%! assert(err.identifier, 'Torvish:notBuilt');
%! assert(~isempty(strfind(err.message, 'make octave')) && ~isempty(strfind(err.message, 'build_mex')), ...
%!        'the message does not say how to build: "%s"', err.message);
%! assert(exist('Torvish'), 3);

%!test
%! % The help names what a user needs (tests/octave/test_help.m walks the rest).
%! text = get_help_text('Torvish');
%! for needed = {'bins = Torvish(x, y, imgBlur, isMean)', '[bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)', ...
%!               'binsPerDirection = Torvish(xVec, yVec, imgBlurX'', imgBlurY)', '1 x 2N', '2N x K', ...
%!               'less than 100', 'NaN samples', 'sum mode', 'mean mode', 'Error, expected x > abs(y)'}
%!   assert(~isempty(strfind(text, needed{1})), 'help Torvish does not name %s', needed{1});
%! end

%!test
%! % One direction: a 4 x 4 image of ones along (2, 0).
%! [bins, grouped] = Torvish(2, 0, ones(4), true);
%! assert(isequaln(bins, [NaN NaN NaN NaN 4 4 4 4]));
%! assert(isequaln(grouped, NaN(1, 8)));  % no group starts for N of 4 or less
%! % A steep direction: the notice, and the grouped output stays zero.
%! printed = evalc('[bins, grouped] = Torvish(1, 3, ones(9), false);');
%! assert(strcmp(printed, sprintf('Error, expected x > abs(y)\n')));
%! assert(size(bins), [1 18]);
%! assert(all(grouped == 0));
%! % The batch: direction (5, 3) projects imgBlurY along (5, -3), as the
%! % grouped output of the single form does for (5, 3).
%! X = rand(40) * 120;  X(3) = NaN;
%! Y = rand(40) * 120;  Y(7) = NaN;
%! X0 = X;  Y0 = Y;
%! out = Torvish([5; 3; 1; 0], [3; 5; -1; 0], X', Y);
%! assert(size(out), [80 4]);
%! [~, expected] = Torvish(5, 3, Y, true);
%! assert(isequaln(out(:, 1)', expected));
%! assert(isequaln(X, X0) && isequaln(Y, Y0));
%! % A clean module after clear.
%! clear Torvish
%! out = Torvish([1; 2], [2; 1], X', Y);
%! assert(size(out), [80 2]);

%!test
%! % One direction, both outputs, against the references.  Every kind of
%! % direction: shallow and steep both ways, level, vertical, both
%! % diagonals, (0, 0), the one-step directions, negative x, fractions.
%! directions = [3 1; 3 -1; 5 2; 5 -2; 7 0; 1 0; 0 1; 0 -1; 1 3; 1 -3; 2 5; -2 -5; ...
%!               2 2; 2 -2; 0 0; -3 1; 2.9 -1.7; 11 4];
%! rand('seed', 11);
%! for N = [6 9 12]
%!   img = 120 * rand(N) - 10;                  % some samples missing (>= 100), some negative
%!   img(2, 3) = NaN;  img(4, 1) = 100;  img(1, 2) = 99.5;
%!   img0 = img;
%!   for d = 1:size(directions, 1)
%!     x = directions(d, 1);  y = directions(d, 2);
%!     xi = fix(x);  yi = fix(y);
%!     steep = abs(yi) > abs(xi);
%!     for isMean = [false true]
%!       printed = evalc('[bins, grouped] = Torvish(x, y, img, isMean);');
%!       where = sprintf('N %d, direction (%g, %g), mean %d', N, x, y, isMean);
%!       assert(sameBins(bins, referenceLines(img, xi, -yi, isMean)), 'bins: %s', where);
%!       assert(sameBins(grouped, referenceGrouped(img, xi, -yi, isMean)), 'grouped: %s', where);
%!       notice = '';
%!       if steep
%!         notice = sprintf('Error, expected x > abs(y)\n');
%!       end
%!       assert(strcmp(printed, notice), 'notice: %s printed "%s"', where, printed);
%!     end
%!   end
%!   assert(isequaln(img, img0));
%! end

%!test
%! % The mode is mean only for a logical true.
%! img = magic(8);
%! assert(isequaln(one_output(3, 1, img, 1), one_output(3, 1, img, false)));
%! assert(~isequaln(one_output(3, 1, img, true), one_output(3, 1, img, false)));
%! % A batch yVec may be a row of K values.
%! assert(isequaln(one_output([3; 1], [1 2], img, img), one_output([3; 1], [1; 2], img, img)));
%! % The help's worked case: ones(4) along (2, 0).
%! assert(isequaln(one_output(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4]));
%! assert(size(one_output(1, 1, zeros(0), true)), [1 0]);

%!test
%! % The batch: each direction from the image the help names.
%! rand('seed', 12);
%! N = 16;
%! X = 130 * rand(N);  X(5, 6) = NaN;  X(1, 1) = NaN;
%! Y = 130 * rand(N);  Y(9, 2) = NaN;
%! X0 = X;  Y0 = Y;
%! xVec = [5; 3; 2; 1; 0; -4; 7; 0.5; 6];
%! yVec = [3; 5; -2; 0; 4; 1; -7; 0.3; 6];
%! out = Torvish(xVec, yVec, X', Y);
%! assert(size(out), [2 * N numel(xVec)]);
%! for j = 1:numel(xVec)
%!   x = fix(xVec(j));  y = fix(yVec(j));
%!   if abs(xVec(j)) > abs(yVec(j))
%!     expected = referenceGrouped(Y, x, -y, true);
%!   else
%!     expected = referenceGrouped(X', y, -x, true);
%!   end
%!   assert(sameBins(out(:, j)', expected), 'batch, direction %d', j);
%! end
%! assert(isequaln(X, X0) && isequaln(Y, Y0));
%! % The batch fills only the first output: the host refuses to hand out a second.
%! try
%!   [first, second] = Torvish(xVec, yVec, X', Y);
%!   error('the batch form returned a second output');
%! catch err
%!   assert(isempty(strfind(err.message, 'returned a second output')), err.message);
%! end
%! assert(size(Torvish([1; 2], [2; 1], zeros(0), zeros(0))), [0 2]);
%! clear Torvish

%% Messages.
%!error <Four inputs required: \[ x , y , imgBlur , isMean\] or \[xVec , yVec , imgBlurX' , imgBlurY \]>
%! one_output(1, 2, ones(4))
%!error <Four inputs required: \[ x , y , imgBlur , isMean\] or \[xVec , yVec , imgBlurX' , imgBlurY \]>
%! one_output(1, 2, ones(4), true, 5)
%!error <One output required> no_output(1, 2, ones(4), true)
%!error <Square input image expected> one_output(1, 2, ones(4, 5), true)
%!error <Square input image expected> one_output([1; 2], [2; 1], ones(4, 5), ones(4))
%!error <must be a real, full double matrix> one_output(1, 2, int8(ones(4)), true)
%!error <Image imgBlur must be a real, full double matrix> one_output(1, 2, single(ones(4)), true)
%!error <Direction components must be finite> one_output(Inf, 2, ones(4), true)
%!error <Direction components must be finite numbers whose integer parts fit in a signed 32-bit integer>
%! one_output([1; 2], [1; NaN], ones(4), ones(4))
%!error <Image imgBlurY must be N x N like imgBlurX'> one_output([1; 2], [1; 2], ones(4), ones(5))

%!function expect_refusal(id, pattern, varargin)
%!  try
%!    one_output(varargin{:});
%!  catch err
%!    assert(err.identifier, id);
%!    assert(~isempty(regexp(err.message, pattern, 'once')), 'unexpected message "%s"', err.message);
%!    return;
%!  end
%!  error('the call was taken; wanted the refusal %s', id);
%!endfunction

%!test
%! % What would be read in part or as another shape is refused.
%! img = magic(8);  slices = zeros(8, 4, 2);   % passes for 8 x 8 to a rows-against-columns test
%! expect_refusal('Torvish:imageDimensions', 'Image imgBlur must be an N x N matrix, not an array', 3, 1, slices, true);
%! expect_refusal('Torvish:imageDimensions', 'Image imgBlurX'' must be an N x N matrix', [3; 1], [1; 2], slices, img);
%! expect_refusal('Torvish:imageDimensions', 'Image imgBlurY must be an N x N matrix', [3; 1], [1; 2], img, slices);
%! expect_refusal('Torvish:notScalar', 'Direction component x must be a single value', [3 5 7], [1 2 3], img, true);
%! expect_refusal('Torvish:notScalar', 'Direction component y must be a single value', 3, [1; 2], img, true);
%! expect_refusal('Torvish:notScalar', 'Mode isMean must be a single value', 3, 1, img, [true true]);
%! expect_refusal('Torvish:directionVectorShape', 'Direction vector xVec must be a K x 1 column', [3 1; 2 2], [1; 2], img, img);
%! expect_refusal('Torvish:directionVectorShape', 'Direction vector yVec must hold exactly K values', [3; 1], [1; 2; 3], img, img);
