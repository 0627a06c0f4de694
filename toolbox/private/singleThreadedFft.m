% Makes Octave's FFTW run on one thread until the returned object is
% cleared.  The transforms here are small and many; on all cores each one
% costs more in hand-overs than it gains, many times more when other
% programs load the machine.
function restore = singleThreadedFft()
  restore = [];
  if exist('fftw', 'builtin') || exist('fftw', 'file')
    try
      previous = fftw('threads');
      fftw('threads', 1);
      restore = onCleanup(@() fftw('threads', previous));
    catch
      restore = [];
    end
  end
end


%!shared previous
%! % A private function is called from its own folder.
%! previous = cd(fileparts(file_in_loadpath('private/singleThreadedFft.m')));

%!test
%! before = fftw('threads');
%! held = singleThreadedFft();
%! assert(fftw('threads'), 1);
%! clear held
%! assert(fftw('threads'), before);

%!test
%! cd(previous);
