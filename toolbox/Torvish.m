function varargout = Torvish(varargin)
% TORVISH  Project square images along integer directions with digital lines.
%
%   [BINS, BINSGROUPED] = Torvish(X, Y, IMGBLUR, ISMEAN)
%   BINSPERDIRECTION    = Torvish(XVEC, YVEC, IMGBLURX', IMGBLURY)
%
%   The row count of the first input picks the form: fewer than two rows is
%   one direction, two or more rows are one direction each.
%
%   One direction.  IMGBLUR is an N x N real double image; X and Y are real
%   numbers (their first values are used, truncated toward zero).  The image
%   is projected along the direction (X, -Y): 2N parallel digital lines
%   cross it, one sample per column when |Y| < |X| and one per row
%   otherwise, and BINS (1 x 2N) holds one value per line.  ISMEAN = true
%   (logical) gives mean mode; anything else gives sum mode.
%     sum mode   bin = sum of the line's valid samples, NaN if it has none
%     mean mode  bin = mean of the valid samples times the largest sample
%                count of any line, NaN if the line has 0.25*N valid
%                samples or fewer
%   A sample is valid when it is less than 100: samples of 100 or more and
%   NaN samples are missing.
%   BINSGROUPED (1 x 2N, only when asked for) is the faster grouped variant
%   along the same direction: lines go in groups of four that take samples
%   only where the group's first line is inside the image, the last eight
%   bins are NaN (all bins for N of 4 or less), and a steep direction
%   (|Y| > |X|) prints "Error, expected x > abs(y)" and leaves it all zero.
%
%   A batch.  XVEC and YVEC hold K directions (K = rows of XVEC, K >= 2),
%   IMGBLURX' is the transposed X image and IMGBLURY the Y image, both
%   N x N.  Column j of BINSPERDIRECTION (2N x K) is the grouped projection,
%   in mean mode, of direction j: of IMGBLURY along (x, -y) when
%   |x| > |y|, otherwise of IMGBLURX' along (y, -x).  Directions run in
%   parallel.
%
%   Direction components must be finite, and their integer parts must lie
%   within +-2147483647.  The caller's images are never modified.
%
%   Example:
%     img = magic(8);
%     [bins, grouped] = Torvish(3, 1, img, true);
%     out = Torvish([1; 2; 3], [3; 2; 1], img', img);   % 16 x 3


% The compiled module takes precedence over this file; reaching this line
% means it has not been built.
error('Torvish:notBuilt', ...
      'The Torvish module is not built: run "make octave" in the source tree (README.md says how to build it for MATLAB)');
end
