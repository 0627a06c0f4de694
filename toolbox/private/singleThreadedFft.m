% Makes Octave's FFTW run on one thread, once a session: the transforms
% here are small and many, and on all cores each one costs more in
% hand-overs than it gains, many times more when other programs load the
% machine.  The setting is left so, not restored after every call: Octave
% 7.3 keeps about 5 KB each time it changes, which made a long session
% creep by megabytes a minute.  A later fftw('threads', n) of the user's
% own stands.  Returns an empty value (callers hold it as they would a
% cleanup object).
function held = singleThreadedFft()
  held = [];
  persistent done;
  if ~isempty(done)
    return;
  end
  done = true;
  if exist('fftw', 'builtin') || exist('fftw', 'file')
    try
      if fftw('threads') ~= 1
        fftw('threads', 1);
      end
    catch
      % A build of Octave without threaded FFTW: nothing to set.
    end
  end
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/singleThreadedFft.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! % One thread after the first call; later calls change nothing, so the
%! % setting is not toggled call after call.
%! before = fftw('threads');
%! clear singleThreadedFft
%! singleThreadedFft();
%! assert(fftw('threads'), 1);
%! fftw('threads', 2);
%! singleThreadedFft();
%! assert(fftw('threads'), 2);
%! fftw('threads', before);
