% Ends a test script: prints each failure and exits Octave with status 1,
% or says that every case of the script held.
function reportFailures(failures, name)
  if ~isempty(failures)
    printf('%s\n', failures{:});
    exit(1);
  end
  printf('%s: every case held\n', name);
end
