% Difference of each pixel and its predecessor along dimension dim (2: along
% the columns, 1: along the rows), the first pixel taking the last as its
% predecessor (periodic).
function d = circularDiff(x, dim)
  if dim == 2
    d = x - x(:, [end 1:end - 1]);
  else
    d = x - x([end 1:end - 1], :);
  end
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/circularDiff.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! x = rand(5, 6);
%! d2 = zeros(5, 6);  d1 = zeros(5, 6);
%! for r = 1:5
%!   for c = 1:6
%!     d2(r, c) = x(r, c) - x(r, mod(c - 2, 6) + 1);
%!     d1(r, c) = x(r, c) - x(mod(r - 2, 5) + 1, c);
%!   end
%! end
%! assert(circularDiff(x, 2), d2, 1e-15);
%! assert(circularDiff(x, 1), d1, 1e-15);
