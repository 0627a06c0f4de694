% Torvish in Octave: shapes, the notice, a few messages, the caller's images
% left alone, and a clean exit after batch calls and after clear.
1;
function r = one_output(varargin)
  r = Torvish(varargin{:});
end

% One direction: a 4 x 4 image of ones along (2, 0).
[bins, grouped] = Torvish(2, 0, ones(4), true);
assert(isequaln(bins, [NaN NaN NaN NaN 4 4 4 4]));
assert(isequaln(grouped, NaN(1, 8)));  % no group starts for N of 4 or less

% A steep direction: the notice, and the grouped output stays zero.
printed = evalc('[bins, grouped] = Torvish(1, 3, ones(9), false);');
assert(strcmp(printed, sprintf('Error, expected x > abs(y)\n')));
assert(size(bins), [1 18]);
assert(all(grouped == 0));

% The batch: direction (5, 3) projects imgBlurY along (5, -3), as the
% grouped output of the single form does for (5, 3).
X = rand(40) * 120;  X(3) = NaN;
Y = rand(40) * 120;  Y(7) = NaN;
X0 = X;  Y0 = Y;
out = Torvish([5; 3; 1; 0], [3; 5; -1; 0], X', Y);
assert(size(out), [80 4]);
[~, expected] = Torvish(5, 3, Y, true);
assert(isequaln(out(:, 1)', expected));
assert(isequaln(X, X0) && isequaln(Y, Y0));

expect_error(@() one_output(1, 2, ones(4)), ...
  'Four inputs required: \[ x , y , imgBlur , isMean\] or \[xVec , yVec , imgBlurX'' , imgBlurY \]');
expect_error(@() one_output(1, 2, ones(4, 5), true), 'Square input image expected');
expect_error(@() one_output(1, 2, single(ones(4)), true), ...
  'Image imgBlur must be a real, full double matrix');
expect_error(@() one_output([1; 2], [1; NaN], ones(4), ones(4)), ...
  'Direction components must be finite numbers whose integer parts fit in a signed 32-bit integer');
expect_error(@() one_output([1; 2], [1; 2], ones(4), ones(5)), ...
  'Image imgBlurY must be N x N like imgBlurX''');

clear Torvish
out = Torvish([1; 2], [2; 1], X', Y);
assert(size(out), [80 2]);
